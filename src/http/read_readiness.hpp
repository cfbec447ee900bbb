#pragma once
// Whether a socket may have bytes to read, known without a system call, through Asio's public
// readiness wait.
//
// A connection reads a request, answers it and reads again; the client sends its next request
// only once it has the answer, so a read tried straight away would fail with EAGAIN on every
// request. A short read on a stream socket means its receive queue was empty at that moment: from
// then on, a wait for read readiness is kept queued on the socket, and the next read is made only
// once that wait has completed. The wait is queued at once, in the same turn of the event loop as
// the short read, so a readiness event can never pass while nothing waits for it (the event loop
// is edge-triggered: an event that finds no operation queued is not delivered again).
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

namespace velk::http {

class ReadReadiness {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  // True when a read may find bytes: at first, and once the wait queued by drained() has ended.
  [[nodiscard]] bool may_read() const { return state_->ready; }

  // The last read found the socket empty: waits for its next readiness event from now on.
  void drained(Socket& socket);

  // Completes when may_read() is true; the error of the readiness wait, if it failed.
  boost::asio::awaitable<boost::system::error_code> wait();

 private:
  // Shared with the queued wait, which may complete after the connection has gone.
  struct State {
    bool ready = true;
    boost::system::error_code error;
    boost::asio::any_completion_handler<void(boost::system::error_code)> waiter;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velk::http
