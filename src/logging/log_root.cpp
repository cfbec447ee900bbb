/*
 * Tries the home directory sources in turn, an empty string meaning "none here", and appends the
 * fixed subdirectories to the first that yields one.
 */
#include "logging/log_root.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velk::logging {
namespace {

std::string home_from_password_database() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the 512 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still returns 0, with `found` left null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  // pw_dir points into `buffer`, so it is copied into the returned string before the buffer goes.
  return found->pw_dir;
}

}  // namespace

std::filesystem::path resolve_log_root() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;  // bytes as they are; they need not be UTF-8
  } else {
    home = home_from_password_database();
  }
  // Also catches an entry whose home field is empty.
  if (home.empty()) home = "/tmp";
  return std::filesystem::path(home) / "velk" / "var" / "logs";
}

}  // namespace velk::logging
