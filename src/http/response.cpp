#include "http/response.hpp"

namespace velk::http {

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(unsigned status, std::string_view content_type, std::string text) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", content_type});
  r.owned = std::move(text);
  r.append_owned();
  return r;
}

Response Response::fixed(unsigned status, std::string_view content_type, std::string_view bytes) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", content_type});
  r.append_fixed(bytes);
  return r;
}

std::size_t Response::body_size() const {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece_bytes(piece).size();
  return size;
}

std::string Response::body_string() const {
  std::string out;
  out.reserve(body_size());
  for (const auto& piece : pieces) out += piece_bytes(piece);
  return out;
}

}  // namespace velk::http
