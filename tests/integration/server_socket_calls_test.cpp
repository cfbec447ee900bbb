// How many socket reads and writes the server makes per request, counted in the server process
// itself (tests/support/socket_call_counter.cpp, preloaded): a request that arrives whole on a
// kept-alive connection costs at most two reads, the one that takes it and, before it came, one
// that found the socket empty (Asio's read tries the socket before it waits); an answer larger
// than the socket's buffer is written without a write that the full socket refuses. Counts of
// calls, not times, so a busy machine does not move them.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

namespace {

using velk::test::ServerProcess;
using velk::test::TempDir;
using velk::test::UnixHttpClient;

struct SocketCalls {
  long reads = -1;
  long reads_refused = -1;
  long writes = -1;
  long writes_refused = -1;
};

TEST(ServerSocketCallsTest, KeepAliveRequestsCostAtMostOneEmptyReadAndNoRefusedWrite) {
  constexpr long kRequests = 200;
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"health", "GET /health HTTP/1.1\r\nhost: a\r\n\r\n"},
      {"a large built-in file (sent from the file)",
       "GET /css/bootstrap.min.css HTTP/1.1\r\nhost: a\r\n\r\n"},
      {"the page, uncompressed (written from memory)", "GET / HTTP/1.1\r\nhost: a\r\n\r\n"},
      {"a request with a body", "POST /health HTTP/1.1\r\nhost: a\r\ncontent-length: 5\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string counts_file = (dir.path() / "socket-call-counts").string();
    ServerProcess server(dir.path(), {.env = {{"LD_PRELOAD", VELK_SOCKET_CALL_COUNTER},
                                              {"VELK_SOCKET_CALL_COUNT_FILE", counts_file},
                                              {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                      .max_open_files = {},
                                      .soft_open_files = {}});
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    {
      UnixHttpClient client(socket);
      for (long i = 0; i < kRequests; ++i) {
        client.send(c.request);
        ASSERT_TRUE(client.read_answer()) << "request " << i;
      }
    }
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();

    SocketCalls counts;
    std::ifstream(counts_file) >> counts.reads >> counts.reads_refused >> counts.writes >>
        counts.writes_refused;
    ASSERT_GE(counts.reads, kRequests) << "no counts written: was the counter preloaded?";
    // A few calls beyond those per request: the start and end of each connection (the test's own,
    // and those that only checked the socket accepts).
    EXPECT_LE(counts.reads, 2 * kRequests + 10) << counts.reads_refused << " of them found nothing";
    EXPECT_LE(counts.reads_refused, kRequests + 10) << "of " << counts.reads << " reads";
    // The reader takes each answer whole before it asks again, so only a write retried at once
    // after one that filled the socket can be refused.
    EXPECT_LE(counts.writes_refused, 10) << "of " << counts.writes << " writes";
  }
}

}  // namespace
