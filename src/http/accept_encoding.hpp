#pragma once
#include <optional>
#include <string_view>

namespace velk::http {

// Whether a request's Accept-Encoding allows an answer coded with gzip: "gzip" (or "x-gzip")
// listed with a quality above 0, or else "*" listed with a quality above 0. Names compare
// case-insensitively, "q=0" (or "0.000") refuses, a quality that is not a valid number counts as
// a refusal, and no header, an empty one or one that names neither allows nothing but the
// identity. Several headers come joined with commas.
bool accepts_gzip(std::optional<std::string_view> accept_encoding);

}  // namespace velk::http
