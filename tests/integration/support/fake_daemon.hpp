#pragma once
// A stand-in for the daemon's loopback health endpoint: a TCP listener on a loopback address
// (127.0.0.1 unless told otherwise; ephemeral port) that answers every connection with the bytes a test
// chooses for the request target, and records each request head it receives.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

class FakeDaemon {
 public:
  // Given the request target ("/health"), returns the complete raw response.
  using Responder = std::function<std::string(const std::string& target)>;

  // `address`: an IPv4 address in host order, 127.0.0.1 by default.
  explicit FakeDaemon(Responder responder, std::uint32_t address = INADDR_LOOPBACK)
      : responder_(std::move(responder)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("fake daemon cannot listen");
    }
    socklen_t length = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeDaemon() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::uint16_t port() const { return port_; }

  // Replaces the answers given from now on and forgets the requests received so far.
  void set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
    requests_.clear();
  }

  // Every request head received so far, as raw text.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A complete HTTP/1.1 response with a content-length and connection: close.
  static std::string response(unsigned status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
           std::string(extra_headers) + "content-length: " + std::to_string(body.size()) +
           "\r\nconnection: close\r\n\r\n" + std::string(body);
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::string head;
      char chunk[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      Responder responder;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        responder = responder_;
      }
      const auto first_space = head.find(' ');
      const auto second_space = head.find(' ', first_space + 1);
      const std::string target = first_space == std::string::npos || second_space == std::string::npos
                                     ? std::string()
                                     : head.substr(first_space + 1, second_space - first_space - 1);
      const std::string answer = responder(target);
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  Responder responder_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace velk::test
