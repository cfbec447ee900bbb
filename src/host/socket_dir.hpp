#pragma once
#include <string>
#include <string_view>

namespace velk::host {

// Joins two path parts with one "/", unless the first is empty or already ends with "/".
std::string join_path(std::string_view base, std::string_view name);

// The service directory from the values of VELK_SOCKET_DIR and HOME (nullptr when unset):
// VELK_SOCKET_DIR verbatim when it is valid UTF-8, else HOME + "/velk/var/sockets", joined with
// "velk_embedder". Throws FatalError("HOME must be set") when neither is usable.
std::string service_dir_from(const char* socket_dir_env, const char* home_env);

// The same, reading the environment.
std::string resolve_service_dir();

}  // namespace velk::host
