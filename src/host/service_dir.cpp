#include "host/service_dir.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "host/fatal_error.hpp"
#include "host/socket_dir.hpp"

namespace velk::host {

namespace {

constexpr const char* kCreateFailed = "Failed to create service socket directory";

// Every directory the server makes: all permissions but the others' write, before the umask. Under
// any umask, even 0, no other user can then create, remove or rename entries in it.
constexpr mode_t kNewDirMode = 0775;

[[noreturn]] void refuse(const std::string& reason) { throw FatalError(kCreateFailed, reason); }

std::string error_text(int error) { return std::system_category().message(error); }

// `path` without its last component ("" when there is none left).
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  path.resize(slash);
  return path;
}

// Creates `path` and its missing parents; a directory already there (or a link to one, on the
// way) is fine. Returns 0 or the error of the step that failed.
int make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), kNewDirMode) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == path) return ENOENT;
  if (const int error = make_directories(parent)) return error;
  if (::mkdir(path.c_str(), kNewDirMode) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Why `path` could not be opened as a directory: a link says so, anything else in the system's
// words.
std::string open_failure(const std::string& path, int error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  return path + ": " + error_text(error);
}

}  // namespace

ServiceDir::ServiceDir(const std::string& path) : path_(path) {
  if (const int error = make_directories(path)) refuse(error_text(error));

  // O_NOFOLLOW: a link in the last place is refused, not followed to wherever it points.
  fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_.valid()) refuse(open_failure(path, errno));

  // Every check below is made on the opened directory, so nothing can be swapped in after it.
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    const int error = errno;
    refuse(path + ": " + error_text(error));
  }
  if (st.st_uid != ::geteuid()) {
    refuse(path + " belongs to user " + std::to_string(st.st_uid) + ", not to this server's user " +
           std::to_string(::geteuid()));
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    // Ours, so it can be tightened rather than refused: what others placed in it so far is
    // harmless, since the socket's name is removed and bound afresh below.
    if (::fchmod(fd_.get(), (st.st_mode & 07777) & ~S_IWOTH) != 0) {
      const int error = errno;
      refuse(path + " is writable by others and cannot be changed: " + error_text(error));
    }
    spdlog::warn("Service socket directory {} was writable by others; that permission is removed", path);
  }
}

std::string ServiceDir::entry_path(std::string_view name) const {
  const std::string through_descriptor = "/proc/self/fd/" + std::to_string(fd_.get());
  struct stat st {};
  return join_path(::stat(through_descriptor.c_str(), &st) == 0 ? through_descriptor : path_, name);
}

void ServiceDir::remove_entry(std::string_view name) const {
  ::unlinkat(fd_.get(), std::string(name).c_str(), 0);
}

}  // namespace velk::host
