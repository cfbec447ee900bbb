#pragma once

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velk::logger {

// The writer's failure lines on standard error, one per cause. A cause (the phase's prefix and
// the error) is reported the first time it happens and not again until bytes reach a file once
// more, so a lasting fault (a full disk, a log root that is a file) says so once instead of once
// per record, and a fault that comes back after a recovery is reported again.
class FailureReports {
 public:
  // Writes `prefix`, the error's text and a line feed unless this cause was reported already.
  // False when standard error cannot be written.
  bool report(std::string_view prefix, const std::error_code& error);
  // Bytes reached a file without an error: every cause may be reported again.
  void recovered() { reported_.clear(); }

 private:
  std::vector<std::pair<std::string_view, std::error_code>> reported_;
};

}  // namespace velk::logger
