/*
 * Builds the listening socket in a fixed order (check both paths, create, bind, listen) and turns
 * a failure at each step into a FatalError with the system's reason.
 */
#include "host/listener.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>
#include <system_error>

#include "host/fatal_error.hpp"

namespace velk::host {

namespace {

constexpr const char* kBindFailed = "Failed to bind Unix socket";

[[noreturn]] void refuse(int error) { throw FatalError(kBindFailed, std::system_category().message(error)); }

}  // namespace

UniqueFd bind_listener(const std::string& socket_path, const std::string& bind_path) {
  using boost::asio::local::stream_protocol;
  stream_protocol::endpoint endpoint;
  try {
    // Binding through a shorter bind_path would succeed even when clients could not fit
    // socket_path into an address.
    [[maybe_unused]] const stream_protocol::endpoint named(socket_path);  // refuses 108 bytes or more
    endpoint = stream_protocol::endpoint(bind_path);
  } catch (const boost::system::system_error& e) {
    throw FatalError(kBindFailed, e.code().message());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) refuse(errno);
  // Binding creates the socket file and fails with EADDRINUSE if the name exists, so a stale one
  // must be removed first.
  if (::bind(fd.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) refuse(errno);
  // -1: the kernel raises it to its configured maximum.
  if (::listen(fd.get(), -1) != 0) refuse(errno);
  return fd;
}

}  // namespace velk::host
