#pragma once

#include <filesystem>

namespace velk::logging {

// Root of the process's log files: HOME/velk/var/logs, taking the home directory from HOME when
// it is set and not empty, else from the password database entry of the real user, else /tmp.
// Creates nothing on disk.
std::filesystem::path resolve_log_root();

}  // namespace velk::logging
