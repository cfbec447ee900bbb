#pragma once
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace velk::http {

// Tells the connections of one event loop when their client has ended its side of the stream.
//
// The loop's own registration of a socket is edge-triggered and does not ask for EPOLLRDHUP. When
// a client's last bytes and its end of stream arrive before the loop looks, one readiness event
// announces both; a read that takes the bytes cannot see the end behind them, and a wait for the
// next event would wait for good. So a read after a short read must try the socket first, and
// that costs a system call per keep-alive request that almost always finds nothing.
//
// This watch keeps a second epoll set per loop, itself watched by the loop, in which a socket is
// registered for EPOLLRDHUP alone (one-shot). An end of stream that is already there when the
// socket is added is reported at once, so a connection that registers after its first answer and
// then waits without trying the socket misses nothing: the watch wakes its wait.
class HangupWatch : public boost::asio::execution_context::service {
 public:
  using key_type = HangupWatch;
  static boost::asio::execution_context::id id;

  // What a watched connection gives the watch. When the client's end of stream (or an error) is
  // there, `seen` is set, and the socket's operations are cancelled if the connection is waiting
  // to read (and only then: a write waiting for room must go on).
  struct Entry {
    boost::asio::local::stream_protocol::socket* socket = nullptr;
    bool seen = false;
    bool waiting_to_read = false;
  };

  explicit HangupWatch(boost::asio::io_context& loop);
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // The watch of the loop that runs `socket`, made on first use.
  static HangupWatch& of(boost::asio::local::stream_protocol::socket& socket);

  // Starts watching entry.socket. False when it cannot (the watch could not be made, or the kernel
  // refused): the caller keeps trying its socket before it waits. The watch ends when the socket
  // is closed, which takes it out of the set with any report not yet taken; `entry` must live
  // until then.
  bool watch(Entry& entry);
  // The entry's connection is ending. The socket's closing ends the watch in the kernel; this
  // only lets the watch stop waiting when nothing is watched, so that an idle loop has no work
  // left and can return.
  void forget(Entry& entry);

 private:
  void shutdown() override;
  void await_reports();
  void take_reports();

  boost::asio::posix::stream_descriptor reports_;
  std::size_t watched_ = 0;
  bool waiting_ = false;
};

}  // namespace velk::http
