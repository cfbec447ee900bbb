/*
 * Builds responses and measures or joins their bodies, reading each piece through bytes_of so that
 * the other code need not know which kind it is.
 */
#include "http/response.hpp"

namespace velk::http {

std::string_view bytes_of(const BodyPiece& piece) {
  if (const auto* range = std::get_if<BuiltinRange>(&piece)) return range->bytes;
  // The view points into the string held by `piece`, so it is valid only while that piece is
  // neither changed nor destroyed.
  if (const auto* owned = std::get_if<OwnedText>(&piece)) return *owned;
  return std::get<BorrowedText>(piece);
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::with_body(unsigned status, std::string_view content_type, BodyPiece bytes) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", content_type});
  r.body.push_back(std::move(bytes));
  return r;
}

std::size_t Response::body_size() const {
  std::size_t size = 0;
  for (const auto& piece : body) size += bytes_of(piece).size();
  return size;
}

std::string Response::body_string() const {
  std::string out;
  out.reserve(body_size());
  for (const auto& piece : body) out += bytes_of(piece);
  return out;
}

}  // namespace velk::http
