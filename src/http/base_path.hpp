#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velk::http {

// The prefix under which the UI is mounted behind the proxy: empty at the root, never ending in
// "/". Derived per request.
struct BasePath {
  std::string value;
};

// The rule itself, free of I/O: `forwarded_prefix` is the first x-forwarded-prefix header (if
// any), `env_value` the value of VELK_EMBEDDER_UI_BASE_PATH (nullptr when unset).
BasePath derive_base_path(std::optional<std::string_view> forwarded_prefix, const char* env_value);

// Derives the request's BasePath from its first x-forwarded-prefix header (if any), reading
// VELK_EMBEDDER_UI_BASE_PATH afresh. The page handler, the only one that uses the base path,
// calls it for each of its requests.
BasePath base_path_middleware(std::optional<std::string_view> forwarded_prefix);

}  // namespace velk::http
