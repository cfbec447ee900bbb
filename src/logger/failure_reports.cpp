/*
 * Prints a failure line to standard error once per cause, remembering those already reported.
 */
#include "logger/failure_reports.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "text_io/write_all.hpp"

namespace velk::logger {

bool FailureReports::report(std::string_view prefix, const std::error_code& error) {
  const std::pair<std::string_view, std::error_code> cause{prefix, error};
  if (std::find(reported_.begin(), reported_.end(), cause) != reported_.end()) return true;
  // Only a view of the prefix is kept, so its characters must outlive the entry.
  reported_.push_back(cause);
  std::string line(prefix);
  line.append(error.message());
  line.push_back('\n');
  return !text_io::write_all(STDERR_FILENO, line).error;
}

}  // namespace velk::logger
