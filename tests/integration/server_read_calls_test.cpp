// How many socket reads the server makes per request, counted in the server process itself
// (tests/support/recv_counter.cpp, preloaded): a request that arrives whole is read with one read
// that takes it and, after its answer, at most one that finds the socket empty (the read that
// would see an end of stream sent with the request). Counts of calls, not times, so a busy
// machine does not move them.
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

struct ReadCounts {
  long calls = -1;
  long would_block = -1;
};

TEST(ServerReadCallsTest, AtMostTwoReadsPerKeepAliveRequest) {
  constexpr long kRequests = 200;
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"health", "GET /health HTTP/1.1\r\nhost: a\r\n\r\n"},
      {"a large answer", "GET /css/bootstrap.min.css HTTP/1.1\r\nhost: a\r\n\r\n"},
      {"a request with a body", "POST /health HTTP/1.1\r\nhost: a\r\ncontent-length: 5\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string counts_file = (dir.path() / "recv-counts").string();
    ServerProcess server(dir.path(), {.env = {{"LD_PRELOAD", VELK_RECV_COUNTER},
                                              {"VELK_RECV_COUNT_FILE", counts_file},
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

    ReadCounts counts;
    std::ifstream(counts_file) >> counts.calls >> counts.would_block;
    ASSERT_GE(counts.calls, kRequests) << "no counts written: was the counter preloaded?";
    // A few reads beyond one per request: the start and end of each connection (the test's own,
    // and those that only checked the socket accepts).
    EXPECT_LE(counts.calls, 2 * kRequests + 10) << counts.would_block << " of them found nothing";
    EXPECT_LE(counts.would_block, kRequests + 10) << "of " << counts.calls << " reads";
  }
}

}  // namespace
