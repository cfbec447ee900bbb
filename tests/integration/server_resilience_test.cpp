// What a real machine does to the server: descriptors running out, many connections at once,
// signals that come in pairs or while connections pour in. The server must go on serving, or
// shut down in order (socket removed, exit status 0), never hang or die.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

namespace {

namespace fs = std::filesystem;
using velk::test::ServerProcess;
using velk::test::TempDir;
using velk::test::UnixHttpClient;

// A raw connected descriptor (a UnixHttpClient costs several descriptors of its own); -1 when
// the connection could not be made.
int connect_raw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RawConnections {
 public:
  RawConnections() = default;
  RawConnections(const RawConnections&) = delete;
  RawConnections& operator=(const RawConnections&) = delete;
  ~RawConnections() { close_all(); }
  bool open(const std::string& path, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_raw(path);
      if (fd < 0) return false;
      fds_.push_back(fd);
    }
    return true;
  }
  void close_all() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
};

// GET /health on an open descriptor; true when the answer starts with a 200 status line.
bool health_answered(int fd) {
  constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nhost: x\r\n\r\n";
  if (::write(fd, kRequest.data(), kRequest.size()) != static_cast<ssize_t>(kRequest.size())) return false;
  std::string received;
  char chunk[512];
  while (received.size() < 12) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received.starts_with("HTTP/1.1 200");
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Exit status 0, the socket gone, the clean-up logged.
void expect_orderly_exit(ServerProcess& server, const std::string& socket) {
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_NE(server.stdout_text().find("Cleaning up socket: " + socket), std::string::npos)
      << server.stdout_text();
}

TEST(ServerResilienceTest, RunningOutOfDescriptorsIsSurvived) {
  TempDir dir;
  // Soft and hard limit alike, so the server cannot raise its way out: the idle connections
  // below take every descriptor it has.
  ServerProcess server(dir.path(), {.env = {}, .max_open_files = 64, .soft_open_files = {}});
  const auto socket = server.default_socket_path();
  ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();

  const auto start = std::chrono::steady_clock::now();
  RawConnections idle;
  ASSERT_TRUE(idle.open(socket, 100));  // the backlog takes what the server cannot
  const auto deadline = start + std::chrono::seconds(10);
  while (server.stderr_text().find("Unix socket accept error: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // failures go on meanwhile
  ASSERT_FALSE(server.wait_exit(std::chrono::milliseconds(0))) << "the server ended";
  idle.close_all();

  // Once descriptors are free again, the server answers as before.
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    try {
      answered = UnixHttpClient(socket).request("GET", "/health").status == 200;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(answered);

  // The error is logged at most once a second while it repeats.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const auto errors = count_of(server.stderr_text(), "Unix socket accept error: ");
  EXPECT_GE(errors, 1u);
  EXPECT_LE(errors, static_cast<std::size_t>(seconds.count()) + 1) << server.stderr_text();

  server.send_signal(SIGTERM);
  expect_orderly_exit(server, socket);
}

TEST(ServerResilienceTest, LowSoftDescriptorLimitHoldsThousandsOfConnections) {
  constexpr int kConnections = 2000;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kConnections + 100) GTEST_SKIP() << "hard descriptor limit too low for this test";
  if (own.rlim_cur < kConnections + 100) {
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }

  TempDir dir;
  ServerProcess server(dir.path(), {.env = {}, .max_open_files = {}, .soft_open_files = 256});
  const auto socket = server.default_socket_path();
  ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
  RawConnections clients;
  ASSERT_TRUE(clients.open(socket, kConnections));
  int answered = 0;
  for (int fd : clients.fds()) answered += health_answered(fd) ? 1 : 0;
  EXPECT_EQ(answered, kConnections);
  EXPECT_EQ(server.stderr_text().find("Unix socket accept error: "), std::string::npos)
      << server.stderr_text();
  server.send_signal(SIGTERM);
  expect_orderly_exit(server, socket);
}

TEST(ServerResilienceTest, SecondSignalDuringShutdownDoesNotKill) {
  for (const auto& [first, second] :
       {std::pair{SIGINT, SIGTERM}, std::pair{SIGTERM, SIGTERM}, std::pair{SIGINT, SIGINT}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    TempDir dir;
    ServerProcess server(dir.path());
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    server.send_signal(first);
    // Signalled every few milliseconds until it has exited, so the second signals also land
    // after the first handler is gone: during clean-up, the logger's flush and the exit itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.wait_exit(std::chrono::milliseconds(2)) && std::chrono::steady_clock::now() < deadline) {
      server.send_signal(second);
    }
    expect_orderly_exit(server, socket);
  }
}

TEST(ServerResilienceTest, SignalWhileConnectionsPourInIsNeverLost) {
  // Each round races the signal against accepts; a lost signal leaves the server running.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    ServerProcess server(dir.path());
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      while (!stop.load()) {
        const int fd = connect_raw(socket);
        if (fd >= 0) ::close(fd);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));
    server.send_signal(SIGTERM);
    const auto status = server.wait_exit(std::chrono::seconds(5));
    stop.store(true);
    flood.join();
    EXPECT_EQ(status, 0) << server.stdout_text();
    EXPECT_FALSE(fs::exists(socket));
  }
}

}  // namespace
