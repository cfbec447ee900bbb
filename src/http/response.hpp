#pragma once
#include <boost/container/static_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velk::http {

class BuiltinFile;

// One response header. Every header this server sets has a fixed value, so both sides are views
// of static text.
struct Header {
  std::string_view name;
  std::string_view value;
};

// Body bytes that outlive every response (static text), sent from where they are.
using BorrowedText = std::string_view;

// Body bytes made for one response (escaped base path, the daemon's JSON).
using OwnedText = std::string;

// Built-in bytes together with where the built-in file holds them, so that the writer can send a
// large run with sendfile without looking anything up (http/builtin_file.hpp).
struct BuiltinRange {
  std::string_view bytes;             // in the program image
  const BuiltinFile* file = nullptr;  // none when no file serves: `bytes` go out from memory
  std::uint64_t offset = 0;           // where `bytes` start in `file`
};

// One run of a response body; the handler says where its bytes live.
using BodyPiece = std::variant<BorrowedText, OwnedText, BuiltinRange>;

// The bytes of a piece, wherever they live.
std::string_view bytes_of(const BodyPiece& piece);

// A complete response as handlers build it. The connection adds `content-length` and `date`.
struct Response {
  unsigned status = 200;
  boost::container::static_vector<Header, 4> headers;
  boost::container::static_vector<BodyPiece, 6> body;

  // A response with no body; such answers carry no content type.
  static Response empty(unsigned status);
  // A response whose body is the one piece `bytes`.
  static Response with_body(unsigned status, std::string_view content_type, BodyPiece bytes);

  std::size_t body_size() const;
  std::string body_string() const;  // the body as one string (tests and diagnostics)
};

}  // namespace velk::http
