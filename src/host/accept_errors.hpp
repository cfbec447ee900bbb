#pragma once
#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>

namespace velk::host {

// True for accept failures that mean "not now" rather than "never": out of descriptors or
// kernel memory, or a connection that was aborted or interrupted before it could be taken. The
// accept loop pauses and carries on after these; any other failure ends the service.
bool is_transient_accept_error(const boost::system::error_code& error);

// Logs "Unix socket accept error: ..." for a failure that repeats at most once per interval. Safe
// to call from every thread.
class AcceptErrorLog {
 public:
  explicit AcceptErrorLog(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  void transient_failure(const boost::system::error_code& error);

 private:
  std::chrono::steady_clock::duration interval_;
  // steady_clock time of the last line, in its own ticks; the epoch means "never".
  std::atomic<std::int64_t> last_logged_{0};
};

}  // namespace velk::host
