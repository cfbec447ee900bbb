#pragma once
// A daemon stand-in that accepts connections on a loopback port and answers none of them until
// told to: what a hung daemon looks like to /daemon-status. Tests see through it whether the
// server still holds a probe's connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace velk::test {

class SilentDaemon {
 public:
  SilentDaemon() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 512);
    socklen_t length = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentDaemon() {
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
  }
  SilentDaemon(const SilentDaemon&) = delete;
  SilentDaemon& operator=(const SilentDaemon&) = delete;

  std::uint16_t port() const { return port_; }

  // Accepts connections, waiting for them, until `count` are held open in all.
  void hold(std::size_t count) {
    while (held_.size() < count) {
      pollfd incoming{listen_fd_, POLLIN, 0};
      ::poll(&incoming, 1, -1);
      take_arrived();
    }
  }

  // Accepts and holds the connections that have arrived, without waiting for more.
  void take_arrived() {
    for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) held_.push_back(fd);
  }

  std::size_t held() const { return held_.size(); }

  // How many held connections the other side has closed.
  std::size_t closed_by_server() const {
    std::size_t closed = 0;
    for (int fd : held_) {
      // The request is still unread; a closed peer reads as end of stream after it.
      char drain[4096];
      while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      char byte;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) ++closed;
    }
    return closed;
  }

  // Waits up to `limit` for every held connection to be closed by the server; true if they were.
  bool all_closed_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (closed_by_server() < held_.size()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void answer_all(std::string_view bytes) {
    for (int fd : held_) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> held_;
};

}  // namespace velk::test
