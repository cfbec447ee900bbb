/*
 * Sorts accept failures into passing and lasting ones by their errno value, and limits how often
 * the passing ones are logged through a single atomic timestamp.
 */
#include "host/accept_errors.hpp"

#include <spdlog/spdlog.h>

#include <boost/system/system_category.hpp>
#include <cerrno>

namespace velk::host {

bool is_transient_accept_error(const boost::system::error_code& error) {
  // Error numbers have meaning only within their category, so an equal number from another one
  // must not match.
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

void AcceptErrorLog::transient_failure(const boost::system::error_code& error) {
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t last = last_logged_.load(std::memory_order_relaxed);
  // With a one-second interval, failures at 5.0, 5.4 and 6.0 s log the first and third.
  if (last != 0 && now - last < interval_.count()) return;
  // One loop wins the slot; the others stay quiet until the interval has passed again.
  if (!last_logged_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  spdlog::error("Unix socket accept error: {}", error.message());
}

}  // namespace velk::host
