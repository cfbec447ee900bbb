#include "http/base_path.hpp"

#include <algorithm>
#include <cstdlib>

#include "text_io/utf8.hpp"

namespace velk::http {

namespace {

// A header value usable as text: every byte a tab or printable ASCII.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

}  // namespace

BasePath derive_base_path(std::optional<std::string_view> forwarded_prefix, const char* env_value) {
  std::string_view candidate;
  if (forwarded_prefix && is_visible_ascii(*forwarded_prefix)) {
    candidate = *forwarded_prefix;
  } else if (env_value != nullptr && text_io::is_valid_utf8(env_value)) {
    candidate = env_value;
  }
  while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
  return BasePath{std::string(candidate)};
}

BasePath base_path_middleware(std::optional<std::string_view> forwarded_prefix) {
  // The environment is only read while serving, never written, so getenv is safe here.
  return derive_base_path(forwarded_prefix, std::getenv("VELK_EMBEDDER_UI_BASE_PATH"));
}

}  // namespace velk::http
