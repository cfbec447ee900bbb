#include "http/client_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/request_head_parser.hpp"

namespace velk::http {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

asio::awaitable<void> wait_until_client_leaves(asio::local::stream_protocol::socket& socket,
                                               boost::beast::flat_buffer& buffer, bool& client_finished) {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  while (buffer.size() < kRequestHeadLimit) {
    auto [ec, bytes] = co_await socket.async_read_some(buffer.prepare(kReadChunk), no_throw);
    if (ec == asio::error::operation_aborted) co_return;  // the watched work ended first
    if (ec) {
      client_finished = true;  // end of stream or a failed connection: the client has gone
      co_return;
    }
    buffer.commit(bytes);
  }
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(no_throw);
}

}  // namespace velk::http
