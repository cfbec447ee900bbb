// HTTP/1.1 load generator over a Unix-domain socket.
//
//   loadgen --socket PATH --path /health [--connections 16] [--duration 5] [--warmup 1]
//           [--requests N] [--expect-length N] [--header "name: value"]... [--label NAME]
//           [--close]
//
// Opens N keep-alive connections and keeps exactly one request in flight on each: when a
// response is complete the next request goes out on the same connection. With --close every
// request goes on a connection of its own, with "connection: close": when its response is
// complete the connection is closed and a new one made for the next (N at a time). One thread drives
// every connection through epoll, so the generator costs one core at most and leaves the rest
// to the server under test. Requests completed during the warm-up are not counted.
//
// Every response is checked: status 200, a content-length (the same on every response, or the
// one given with --expect-length) and exactly that many body bytes. A failed check, a reset or
// a closed connection counts as an error, the connection is reopened, and the exit status is 1,
// so a server that answers wrongly or drops connections cannot look fast.
//
// Output: one JSON line on stdout with requests/s and latency percentiles (microseconds, from
// writing the request to receiving the last body byte).
//
// With --close a request's latency runs from the connect, which is part of what it costs.
//
// --requests N ends the run once N responses are complete (warm-up and duration then do not
// apply): a fixed amount of work, for counting what the server does per request (system calls).
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace http = boost::beast::http;
using beast_view = boost::beast::string_view;

struct Options {
  std::string socket_path;
  std::string path = "/";
  std::vector<std::string> headers;
  std::string label;
  int connections = 16;
  double duration_s = 5.0;
  double warmup_s = 1.0;
  std::optional<std::uint64_t> requests;  // stop after this many responses
  std::optional<std::uint64_t> expect_length;
  bool close = false;  // a new connection per request
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "loadgen: %s\n"
               "usage: loadgen --socket PATH --path TARGET [--connections N] [--duration S] [--warmup S]\n"
               "               [--requests N] [--expect-length BYTES] [--header 'name: value']...\n"
               "               [--label NAME] [--close]\n",
               why);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view key = argv[i];
    if (key == "--close") {
      o.close = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after an option");
    const char* value = argv[++i];
    if (key == "--socket")
      o.socket_path = value;
    else if (key == "--path")
      o.path = value;
    else if (key == "--header")
      o.headers.emplace_back(value);
    else if (key == "--label")
      o.label = value;
    else if (key == "--connections")
      o.connections = std::atoi(value);
    else if (key == "--duration")
      o.duration_s = std::atof(value);
    else if (key == "--warmup")
      o.warmup_s = std::atof(value);
    else if (key == "--requests")
      o.requests = std::strtoull(value, nullptr, 10);
    else if (key == "--expect-length")
      o.expect_length = std::strtoull(value, nullptr, 10);
    else
      usage("unknown option");
  }
  if (o.socket_path.empty()) usage("--socket is required");
  if (o.connections < 1) usage("--connections must be at least 1");
  if (o.duration_s <= 0 || o.warmup_s < 0) usage("--duration must be positive, --warmup not negative");
  if (o.requests && *o.requests == 0) usage("--requests must be at least 1");
  if (o.requests) {
    // Every response counts, from the first; the run ends by count, not by time.
    o.warmup_s = 0;
    o.duration_s = 1e9;
  }
  return o;
}

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Beast's response parser with a body that is counted and thrown away: the generator needs the
// status, the declared length and the number of bytes that really arrived, nothing else.
class CountingParser : public http::basic_parser<false> {
 public:
  CountingParser() {
    eager(true);  // go on into the body within the same put()
    body_limit(boost::none);
  }
  int status() const { return status_; }
  std::uint64_t body_bytes() const { return body_bytes_; }

 private:
  void on_request_impl(http::verb, beast_view, beast_view, int, boost::beast::error_code&) override {}
  void on_response_impl(int code, beast_view, int, boost::beast::error_code&) override { status_ = code; }
  void on_field_impl(http::field, beast_view, beast_view, boost::beast::error_code&) override {}
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(beast_view body, boost::beast::error_code&) override {
    body_bytes_ += body.size();
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast_view body, boost::beast::error_code&) override {
    body_bytes_ += body.size();
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  int status_ = 0;
  std::uint64_t body_bytes_ = 0;
};

struct Connection {
  int fd = -1;
  std::uint64_t sent_ns = 0;
  std::optional<CountingParser> parser;  // one per response: Beast parsers are not reusable
  std::string carry;                     // bytes of a response head that arrived split
};

class LoadGenerator {
 public:
  static constexpr std::uint64_t kMaxErrors = 1000;

  explicit LoadGenerator(Options options) : opt_(std::move(options)) {
    request_ = "GET " + opt_.path + " HTTP/1.1\r\nHost: localhost\r\n";
    if (opt_.close) request_ += "Connection: close\r\n";
    for (const auto& h : opt_.headers) request_ += h + "\r\n";
    request_ += "\r\n";
    expected_length_ = opt_.expect_length;
    read_buffer_.resize(256 * 1024);
    latencies_ns_.reserve(1 << 20);
  }

  int run() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) fatal("epoll_create1");
    connections_ = std::vector<Connection>(static_cast<std::size_t>(opt_.connections));
    for (auto& c : connections_) open_and_send(c);

    const std::uint64_t start = now_ns();
    start_ns_ = start;
    measure_from_ = start + static_cast<std::uint64_t>(opt_.warmup_s * 1e9);
    measure_until_ = measure_from_ + static_cast<std::uint64_t>(opt_.duration_s * 1e9);

    std::vector<epoll_event> events(connections_.size());
    while (now_ns() < measure_until_ && !(opt_.requests && completed_ >= *opt_.requests)) {
      const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 10);
      if (n < 0) {
        if (errno == EINTR) continue;
        fatal("epoll_wait");
      }
      for (int i = 0; i < n; ++i) on_readable(connections_[events[i].data.u32]);
    }
    print_report();
    return errors_ == 0 ? 0 : 1;
  }

 private:
  [[noreturn]] static void fatal(const char* what) {
    std::fprintf(stderr, "loadgen: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
  }

  std::uint32_t index_of(const Connection& c) const {
    return static_cast<std::uint32_t>(&c - connections_.data());
  }

  void open_and_send(Connection& c) {
    c.sent_ns = now_ns();
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) fatal("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (opt_.socket_path.size() >= sizeof(addr.sun_path)) usage("socket path too long");
    std::memcpy(addr.sun_path, opt_.socket_path.data(), opt_.socket_path.size());
    // Connect while blocking (a full backlog then waits instead of failing), then switch over.
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fatal("connect");
    if (fcntl(c.fd, F_SETFL, O_NONBLOCK) != 0) fatal("fcntl");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = index_of(c);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) fatal("epoll_ctl");
    send_request(c);
  }

  bool send_request(Connection& c) {
    ++sent_;
    c.parser.emplace();
    c.carry.clear();
    if (!opt_.close) c.sent_ns = now_ns();  // else from the connect
    // A request of a few hundred bytes always fits the send buffer of a connection that has
    // nothing else in flight, so anything but a full write is a failed connection.
    const ssize_t n = send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(request_.size()))
      return fail(c, n < 0 ? std::strerror(errno) : "short write");
    return true;
  }

  void on_readable(Connection& c) {
    for (;;) {
      const ssize_t n = read(c.fd, read_buffer_.data(), read_buffer_.size());
      if (n > 0) {
        if (!consume(c, std::string_view(read_buffer_.data(), static_cast<std::size_t>(n)))) return;
        if (static_cast<std::size_t>(n) < read_buffer_.size()) return;  // drained: back to epoll
        continue;
      }
      if (n == 0) {
        fail(c, "connection closed by the server");
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      fail(c, std::strerror(errno));
      return;
    }
  }

  // Feeds received bytes to the connection's parser; returns false when the connection failed or
  // was replaced (--close), so that the caller reads no more from the old descriptor.
  bool consume(Connection& c, std::string_view input) {
    std::string joined;
    if (!c.carry.empty()) {
      joined = std::move(c.carry) + std::string(input);
      c.carry.clear();
      input = joined;
    }
    while (!input.empty()) {
      if (!c.parser) return fail(c, "bytes received with no request in flight");
      boost::beast::error_code ec;
      const std::size_t used = c.parser->put(boost::asio::buffer(input.data(), input.size()), ec);
      input.remove_prefix(used);
      if (ec == http::error::need_more) {
        c.carry.assign(input);
        return true;
      }
      if (ec) return fail(c, ec.message().c_str());
      if (c.parser->is_done()) {
        if (!complete(c) || opt_.close) return false;
        // One request is in flight per connection, so nothing may follow a complete response.
        if (!input.empty()) return fail(c, "bytes after the end of the response");
      }
    }
    return true;
  }

  // Checks a finished response, records it and sends the next request.
  bool complete(Connection& c) {
    const CountingParser& p = *c.parser;
    const auto declared = p.content_length();
    if (p.status() != 200) return fail(c, ("status " + std::to_string(p.status())).c_str());
    if (!declared) return fail(c, "response without content-length");
    if (!expected_length_) expected_length_ = *declared;
    if (*declared != *expected_length_ || p.body_bytes() != *declared)
      return fail(c, ("body of " + std::to_string(p.body_bytes()) + " bytes, content-length " +
                      std::to_string(*declared) + ", expected " + std::to_string(*expected_length_))
                         .c_str());

    const std::uint64_t done = now_ns();
    ++completed_;
    if (opt_.requests && sent_ >= *opt_.requests) {
      // N requests have gone out: send nothing more, so the server does exactly N of them.
      latencies_ns_.push_back(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(done - c.sent_ns, UINT32_MAX)));
      elapsed_s_ = static_cast<double>(done - start_ns_) / 1e9;
      c.parser.reset();
      if (opt_.close) {
        close(c.fd);
        c.fd = -1;
      }
      return true;
    }
    if (done >= measure_from_ && done < measure_until_) {
      const std::uint64_t latency = done - c.sent_ns;
      latencies_ns_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(latency, UINT32_MAX)));
    }
    c.parser.reset();
    if (!opt_.close) return send_request(c);
    // The whole response is in: the connection has served its one request.
    close(c.fd);
    open_and_send(c);
    return true;
  }

  // Counts the error, replaces the connection and returns false for the caller to stop.
  bool fail(Connection& c, const char* why) {
    if (errors_ < 5) std::fprintf(stderr, "loadgen: %s %s: %s\n", opt_.label.c_str(), opt_.path.c_str(), why);
    ++errors_;
    close(c.fd);  // also removes it from the epoll set
    c.fd = -1;
    c.parser.reset();
    // A server that keeps failing ends the run instead of being retried forever.
    if (errors_ >= kMaxErrors) measure_until_ = 0;
    if (now_ns() < measure_until_) open_and_send(c);
    return false;
  }

  double percentile_us(const std::vector<std::uint32_t>& sorted, double q) const {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[rank] / 1000.0;
  }

  void print_report() {
    std::sort(latencies_ns_.begin(), latencies_ns_.end());
    const double requests = static_cast<double>(latencies_ns_.size());
    const double duration_s = opt_.requests ? elapsed_s_ : opt_.duration_s;
    std::printf(
        "{\"label\":\"%s\",\"path\":\"%s\",\"connections\":%d,\"duration_s\":%.3f,\"requests\":%zu,"
        "\"rps\":%.0f,\"p50_us\":%.1f,\"p90_us\":%.1f,\"p99_us\":%.1f,\"max_us\":%.1f,\"body_bytes\":%llu,"
        "\"errors\":%llu,\"all_requests\":%llu}\n",
        opt_.label.c_str(), opt_.path.c_str(), opt_.connections, duration_s, latencies_ns_.size(),
        duration_s > 0 ? requests / duration_s : 0.0, percentile_us(latencies_ns_, 0.50),
        percentile_us(latencies_ns_, 0.90), percentile_us(latencies_ns_, 0.99),
        latencies_ns_.empty() ? 0.0 : latencies_ns_.back() / 1000.0,
        static_cast<unsigned long long>(expected_length_.value_or(0)),
        static_cast<unsigned long long>(errors_), static_cast<unsigned long long>(completed_));
  }

  Options opt_;
  std::string request_;
  std::optional<std::uint64_t> expected_length_;
  std::vector<Connection> connections_;
  std::vector<char> read_buffer_;
  std::vector<std::uint32_t> latencies_ns_;
  std::uint64_t measure_from_ = 0;
  std::uint64_t measure_until_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t completed_ = 0;  // warm-up included: lets a caller divide the server's CPU time
  std::uint64_t start_ns_ = 0;
  std::uint64_t sent_ = 0;
  double elapsed_s_ = 0;  // with --requests: from the start to the last response
  int epoll_fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) { return LoadGenerator(parse_options(argc, argv)).run(); }
