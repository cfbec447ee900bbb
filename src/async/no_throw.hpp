#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velk::async {

// The completion token of the program's asynchronous calls: the awaiting coroutine gets the
// outcome as a tuple whose first element is the error code, so that a failed connection, a
// cancelled wait or a refused accept is a value to look at, never an exception.
using NoThrow = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;
inline constexpr NoThrow no_throw{};

// An I/O object (timer, resolver) whose calls complete with NoThrow when given no token.
template <typename IoObject>
using NoThrowOn = NoThrow::as_default_on_t<IoObject>;

}  // namespace velk::async
