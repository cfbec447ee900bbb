#pragma once
#include <boost/container/static_vector.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::http {

// One response header. Every header this server sets has a fixed value, so both sides are views
// of static text.
struct Header {
  std::string_view name;
  std::string_view value;
};

// One run of body bytes: either a view of fixed bytes (the program image, never copied) or the
// response's own `owned` text.
struct BodyPiece {
  std::string_view fixed;
  bool is_owned = false;
};

// A complete response as handlers build it. The connection adds `content-length` and `date`.
struct Response {
  unsigned status = 200;
  boost::container::static_vector<Header, 3> headers;
  std::string owned;  // bytes made for this response only (escaped base path, JSON, error text)
  boost::container::static_vector<BodyPiece, 5> pieces;

  // A response with no body; such answers carry no content type.
  static Response empty(unsigned status);
  // A response whose body is `text`, owned by the response.
  static Response text(unsigned status, std::string_view content_type, std::string text);
  // A response whose body points at fixed bytes without copying them.
  static Response fixed(unsigned status, std::string_view content_type, std::string_view bytes);

  void append_fixed(std::string_view bytes) { pieces.push_back({bytes, false}); }
  void append_owned() { pieces.push_back({{}, true}); }
  std::string_view piece_bytes(const BodyPiece& piece) const { return piece.is_owned ? owned : piece.fixed; }
  std::size_t body_size() const;
  std::string body_string() const;  // the body as one string (tests and diagnostics)
};

}  // namespace velk::http
