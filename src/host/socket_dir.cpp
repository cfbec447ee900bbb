/*
 * Works out the service directory from environment values; reading the environment is kept apart
 * from the rule, which takes plain pointers.
 */
#include "host/socket_dir.hpp"

#include <cstdlib>

#include "host/fatal_error.hpp"
#include "text_io/utf8.hpp"

namespace velk::host {

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string service_dir_from(const char* socket_dir_env, const char* home_env) {
  // A value that is not valid UTF-8 is skipped without an error, as if unset; a bad HOME throws,
  // having no fallback left.
  if (socket_dir_env != nullptr && text_io::is_valid_utf8(socket_dir_env)) {
    // "/run/a" and "/run/a/" both give "/run/a/velk_embedder".
    return join_path(socket_dir_env, "velk_embedder");
  }
  if (home_env == nullptr) throw FatalError("HOME must be set", "environment variable not present");
  if (!text_io::is_valid_utf8(home_env))
    throw FatalError("HOME must be set", "environment variable not valid Unicode");
  // Plain concatenation: a HOME ending in "/" gives a doubled slash, which the kernel ignores.
  return join_path(std::string(home_env) + "/velk/var/sockets", "velk_embedder");
}

std::string resolve_service_dir() {
  return service_dir_from(std::getenv("VELK_SOCKET_DIR"), std::getenv("HOME"));
}

}  // namespace velk::host
