#pragma once
#include <string>
#include <string_view>

#include "host/unique_fd.hpp"

namespace velk::host {

// The service directory, created when missing and held open once it is known to belong to this
// process's user. Whoever controls the directory controls the socket in it (they can remove it
// and bind their own), so a directory that is a symbolic link, or that another user owns, is
// refused; one that others may write to loses that permission. The open descriptor pins the
// checked directory: removing the stale socket and binding the new one happen in it even if
// someone renames or replaces a directory on the way meanwhile.
class ServiceDir {
 public:
  // Creates `path` and its missing parents (never writable by others, whatever the umask), opens
  // it and checks it. Throws FatalError("Failed to create service socket directory", reason).
  explicit ServiceDir(const std::string& path);

  // A path that names `name` inside the opened directory itself: through the descriptor
  // (/proc/self/fd/N/name) where /proc is mounted, else the directory's own path.
  std::string entry_path(std::string_view name) const;

  // Removes `name` from the opened directory; every outcome is ignored.
  void remove_entry(std::string_view name) const;

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace velk::host
