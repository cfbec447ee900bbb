// The read path under random cuts: many connections to the real server at once, each sending a
// few pipelined requests cut at random points with random pauses between the pieces, some ending
// with the client's end of stream right behind the last byte. Every answer must arrive, in order,
// and a connection the client ends must be closed by the server. A read that waits for a
// readiness event that has already come (a lost wake-up) shows as an answer or a close that
// never arrives.
//
// Runs VELK_STRESS_SECONDS seconds (default 3); VELK_STRESS_SEED repeats the requests and cuts of
// a failed run (the timing of the pieces cannot be repeated).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "integration/support/shared_server.hpp"

namespace {

namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Far longer than any answer takes; only a lost wake-up reaches it.
constexpr int kStallMilliseconds = 10000;
constexpr int kClientThreads = 16;
constexpr int kMostRequests = 8;  // per connection
constexpr int kMostCuts = 12;     // per connection
constexpr int kMostPauseMicroseconds = 1500;

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// What a request must be answered with: learnt from the server one request per connection, so
// that the pipelined answers are compared with the server's own unhurried ones.
struct Answer {
  unsigned status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

struct RequestKind {
  std::string name;
  bool head = false;
  // The request's bytes; `rng` picks a body's size and chunking where it has one.
  std::string (*bytes)(std::mt19937_64& rng);
};

std::string random_body(std::mt19937_64& rng, std::size_t most) {
  return std::string(std::uniform_int_distribution<std::size_t>(0, most)(rng), 'b');
}

const std::vector<RequestKind>& request_kinds() {
  static const std::vector<RequestKind> kinds = {
      {"GET /health", false,
       [](std::mt19937_64&) { return std::string("GET /health HTTP/1.1\r\nhost: x\r\n\r\n"); }},
      {"GET /nope", false,
       [](std::mt19937_64&) { return std::string("GET /nope HTTP/1.1\r\nhost: x\r\n\r\n"); }},
      {"HEAD /health", true,
       [](std::mt19937_64&) { return std::string("HEAD /health HTTP/1.1\r\nhost: x\r\n\r\n"); }},
      {"GET manifest", false,
       [](std::mt19937_64&) { return std::string("GET /.well-known/velkservice.json HTTP/1.1\r\n\r\n"); }},
      {"POST with a body", false,
       [](std::mt19937_64& rng) {
         const std::string body = random_body(rng, 3000);
         return "POST /health HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
       }},
      {"POST with a chunked body", false,
       [](std::mt19937_64& rng) {
         std::string text = "POST /health HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n";
         for (int chunks = std::uniform_int_distribution<int>(0, 3)(rng); chunks > 0; --chunks) {
           const std::string chunk = random_body(rng, 500) + "c";
           char size[16];
           std::snprintf(size, sizeof size, "%zx", chunk.size());
           text += std::string(size) + "\r\n" + chunk + "\r\n";
         }
         return text + "0\r\n\r\n";
       }},
  };
  return kinds;
}

// A blocking client connection whose reads give up after kStallMilliseconds without a byte.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // The next answer, or what went wrong instead.
  std::variant<Answer, std::string> read_answer(bool head) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head);
    parser.eager(true);
    while (!parser.is_done()) {
      if (!received_.empty()) {
        boost::beast::error_code ec;
        received_.erase(0, parser.put(boost::asio::buffer(received_), ec));
        if (parser.is_done()) break;
        if (ec && ec != bhttp::error::need_more) return "unreadable answer: " + ec.message();
      }
      if (auto failure = receive_more()) return "no complete answer: " + *failure;
    }
    return Answer{parser.get().result_int(), parser.get().body()};
  }

  // Empty when the server closes the connection with nothing more sent.
  std::optional<std::string> expect_close() {
    if (!received_.empty()) return "bytes after the last answer: " + received_;
    if (auto failure = receive_more()) {
      if (*failure == "closed") return std::nullopt;
      return "no close: " + *failure;
    }
    return "bytes after the last answer: " + received_;
  }

 private:
  // Appends what arrives next; "closed" at the end of stream.
  std::optional<std::string> receive_more() {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, kStallMilliseconds) != 1) return "nothing arrived for 10 s";
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return "closed";
    if (n < 0) return std::string("read failed: ") + std::strerror(errno);
    received_.append(chunk, static_cast<std::size_t>(n));
    return std::nullopt;
  }

  int fd_;
  bool connected_ = false;
  std::string received_;
};

// How the client ends its connection after the last piece.
enum class Ending { stays_open, end_of_stream, connection_close };
constexpr std::array<const char*, 3> kEndingNames = {"left open", "ended by the client",
                                                     "closed on connection: close"};

class ReadPathStressTest : public velk::test::SharedServerTest {};

TEST_F(ReadPathStressTest, PipelinedRequestsCutAtRandomAreAllAnsweredInOrder) {
  const auto& kinds = request_kinds();
  std::vector<Answer> expected;
  for (const auto& kind : kinds) {
    std::mt19937_64 fixed(0);
    Client client(socket_);
    ASSERT_TRUE(client.connected() && client.send(kind.bytes(fixed))) << kind.name;
    auto answer = client.read_answer(kind.head);
    ASSERT_TRUE(std::holds_alternative<Answer>(answer)) << kind.name << ": " << std::get<std::string>(answer);
    expected.push_back(std::get<Answer>(answer));
  }

  const unsigned long seed = env_number("VELK_STRESS_SEED", std::random_device{}());
  const auto deadline = Clock::now() + std::chrono::seconds(env_number("VELK_STRESS_SECONDS", 3));
  std::atomic<bool> failed{false};
  std::atomic<unsigned long> connections{0};
  std::mutex failure_mutex;
  std::string failure;

  auto run_client = [&](int thread) {
    std::mt19937_64 rng(seed + static_cast<unsigned long>(thread));
    for (unsigned long number = 0; Clock::now() < deadline && !failed; ++number) {
      // The connection: its requests, the cuts of their bytes, and its ending.
      std::vector<std::size_t> sent_kinds;
      std::string stream;
      std::size_t last_request_at = 0;
      const int requests = std::uniform_int_distribution<int>(1, kMostRequests)(rng);
      for (int i = 0; i < requests; ++i) {
        sent_kinds.push_back(std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(rng));
        last_request_at = stream.size();
        stream += kinds[sent_kinds.back()].bytes(rng);
      }
      const auto ending = static_cast<Ending>(std::uniform_int_distribution<int>(0, 2)(rng));
      if (ending == Ending::connection_close) {
        // The last request asks for the close, in a header after its request line.
        stream.insert(stream.find("\r\n", last_request_at) + 2, "connection: close\r\n");
      }
      std::vector<std::size_t> cuts;
      for (int i = std::uniform_int_distribution<int>(0, kMostCuts)(rng); i > 0; --i)
        cuts.push_back(std::uniform_int_distribution<std::size_t>(1, stream.size() - 1)(rng));
      std::sort(cuts.begin(), cuts.end());
      cuts.push_back(stream.size());
      std::vector<int> pauses;
      for (std::size_t i = 0; i < cuts.size(); ++i)
        pauses.push_back(rng() % 2 == 0 ? 0
                                        : std::uniform_int_distribution<int>(0, kMostPauseMicroseconds)(rng));

      auto fail = [&](const std::string& what) {
        std::lock_guard lock(failure_mutex);
        if (failed.exchange(true)) return;
        failure = "client thread " + std::to_string(thread) + ", connection " + std::to_string(number) +
                  " (" + std::to_string(requests) + " requests in " + std::to_string(cuts.size()) +
                  " pieces, " + kEndingNames[static_cast<int>(ending)] + "): " + what;
      };

      Client client(socket_);
      if (!client.connected()) return fail("cannot connect");
      std::size_t from = 0;
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (!client.send(std::string_view(stream).substr(from, cuts[i] - from))) return fail("send failed");
        from = cuts[i];
        if (pauses[i] > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
      }
      if (ending == Ending::end_of_stream) client.finish_sending();
      for (std::size_t i = 0; i < sent_kinds.size(); ++i) {
        const auto& kind = kinds[sent_kinds[i]];
        auto answer = client.read_answer(kind.head);
        if (const auto* what = std::get_if<std::string>(&answer))
          return fail("answer " + std::to_string(i + 1) + " (" + kind.name + "): " + *what);
        if (std::get<Answer>(answer) != expected[sent_kinds[i]])
          return fail("answer " + std::to_string(i + 1) + " (" + kind.name + ") is status " +
                      std::to_string(std::get<Answer>(answer).status) + ", another request's answer");
      }
      if (ending != Ending::stays_open) {
        if (auto what = client.expect_close()) return fail(*what);
      }
      ++connections;
    }
  };
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kClientThreads; ++thread) threads.emplace_back(run_client, thread);
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(failed) << failure << "\nseed " << seed << " (VELK_STRESS_SEED=" << seed << " repeats it)"
                       << "\nthe server's standard error:\n"
                       << server_->stderr_text();
  EXPECT_GT(connections, 0u) << "seed " << seed;
  RecordProperty("connections", static_cast<int>(connections));
}

}  // namespace
