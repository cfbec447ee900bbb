#pragma once
// A receive buffer whose reads tell the event loop when they emptied the socket.
//
// Asio's reactor tries a read at once (before waiting for readiness) unless its last read on that
// socket found nothing at all; a read that got fewer bytes than it asked for leaves that flag set.
// A connection reads a request, answers it, and reads again: that next read would fail with
// EAGAIN on every request, one system call wasted, because the client sends its next request only
// after it has the answer. A short read on a stream socket means the receive queue was empty at
// that moment, and bytes that arrive later raise a new readiness event (the reactor registers
// sockets edge-triggered and sets the flag again on every event), so a read through this buffer
// reports a short read as "exhausted": the next read waits for readiness without trying first.
//
// One thing arrives without a new event: the client's end of stream, when it came with the last
// bytes before the loop looked. Only a connection in the loop's hang-up watch
// (http/hangup_watch.hpp), which reports that end, may read through this buffer.
//
// Measured against Asio's public read (bench/compare-nginx, system calls per keep-alive request):
// one read fewer per request on every row.
//
// Asio has no public hook for this, so the buffer type selects a specialisation of its receive
// operation's base class, written against Asio 1.26 (Boost 1.81); any other version must be
// checked against that class before the assertion below is moved.
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/version.hpp>

static_assert(BOOST_ASIO_VERSION == 102600, "check reactive_socket_recv_op_base against this specialisation");

namespace velk::http {

// One buffer to receive into; async_read_some with it honours a short read (above).
struct DrainingBuffer : boost::asio::mutable_buffer {
  explicit DrainingBuffer(boost::asio::mutable_buffer buffer) : boost::asio::mutable_buffer(buffer) {}
};

}  // namespace velk::http

namespace boost::asio::detail {

// Asio's own operation (reactive_socket_recv_op.hpp) but for one buffer, and with a short read
// reported as done_and_exhausted instead of done.
template <>
class reactive_socket_recv_op_base<velk::http::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const velk::http::DrainingBuffer& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_, stream,
                                        o->ec_, o->bytes_transferred_))
      return not_done;  // nothing there yet: wait for readiness
    // End of stream and failures end the reads, as in Asio's operation; so does a short read.
    if (stream && o->bytes_transferred_ < o->buffer_.size()) return done_and_exhausted;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
