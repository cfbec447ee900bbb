#include "http/hangup_watch.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/error.hpp>
#include <cerrno>

namespace velk::http {

namespace asio = boost::asio;

asio::execution_context::id HangupWatch::id;

// Without a set (no descriptor left, say) the watch refuses every socket.
HangupWatch::HangupWatch(asio::io_context& loop) : asio::execution_context::service(loop), reports_(loop) {
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return;
  boost::system::error_code ec;
  reports_.assign(set, ec);
  if (ec) ::close(set);
}

HangupWatch& HangupWatch::of(asio::local::stream_protocol::socket& socket) {
  return asio::use_service<HangupWatch>(static_cast<asio::io_context&>(socket.get_executor().context()));
}

bool HangupWatch::watch(Entry& entry) {
  if (!reports_.is_open()) return false;
  epoll_event event{};
  event.events = EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = &entry;
  if (::epoll_ctl(reports_.native_handle(), EPOLL_CTL_ADD, entry.socket->native_handle(), &event) != 0)
    return false;
  ++watched_;
  if (!waiting_) await_reports();
  return true;
}

void HangupWatch::forget(Entry&) {
  if (watched_ > 0 && --watched_ == 0 && waiting_) {
    boost::system::error_code ignored;
    reports_.cancel(ignored);
  }
}

void HangupWatch::await_reports() {
  waiting_ = true;
  reports_.async_wait(asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
    waiting_ = false;
    if (!reports_.is_open() || (ec && ec != asio::error::operation_aborted)) return;  // shut down
    if (!ec) take_reports();
    // Also after a cancel (nothing was watched) that a new watch followed before this ran.
    if (watched_ > 0) await_reports();
  });
}

// Takes every report queued in the set. Reports that come after this wakes the loop again, which
// cannot look before the next wait is queued: it runs this code.
void HangupWatch::take_reports() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    const int n = ::epoll_wait(reports_.native_handle(), events.data(), static_cast<int>(events.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      auto* entry = static_cast<Entry*>(events[static_cast<std::size_t>(i)].data.ptr);
      entry->seen = true;
      if (entry->waiting_to_read) {
        boost::system::error_code ignored;
        entry->socket->cancel(ignored);
      }
    }
    if (n < static_cast<int>(events.size())) return;
  }
}

void HangupWatch::shutdown() {
  boost::system::error_code ignored;
  reports_.close(ignored);
}

}  // namespace velk::http
