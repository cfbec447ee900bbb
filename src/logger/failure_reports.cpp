#include "logger/failure_reports.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace velk::logger {

bool FailureReports::report(std::string_view prefix, const std::error_code& error) {
  const std::pair<std::string_view, std::error_code> cause{prefix, error};
  if (std::find(reported_.begin(), reported_.end(), cause) != reported_.end()) return true;
  reported_.push_back(cause);
  std::string line(prefix);
  line.append(error.message());
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace velk::logger
