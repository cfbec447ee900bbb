#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/connection.hpp"
#include "http/no_throw.hpp"

namespace velk::http {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

asio::awaitable<void> Connection::wait_until_client_leaves() {
  while (read_buffer_.size() < kRequestHeadLimit) {
    auto [ec, bytes] = co_await socket_.async_read_some(read_buffer_.prepare(kReadChunk), no_throw);
    if (ec == asio::error::operation_aborted) co_return;  // the watched work ended first
    if (ec) {
      client_finished_ = true;  // end of stream or a failed connection: the client has gone
      co_return;
    }
    read_buffer_.commit(bytes);
  }
  NoThrowOn<asio::steady_timer> never(co_await asio::this_coro::executor,
                                      asio::steady_timer::time_point::max());
  co_await never.async_wait();
}

ClientGone Connection::client_gone() {
  return [this] { return wait_until_client_leaves(); };
}

}  // namespace velk::http
