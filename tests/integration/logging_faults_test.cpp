// Log files that cannot be written: the server keeps serving without delay, reports the failure
// on standard error, and still shuts down in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "logger/clock.hpp"
#include "logger/layout.hpp"

namespace velk::test {
namespace {

using namespace std::chrono_literals;

fs::path log_dir(const TempDir& dir) { return dir.path() / "velk/var/logs"; }
fs::path log_file(const TempDir& dir) {
  return log_dir(dir) / "velk_embedder_ui" / logger::day_file_name(logger::system_wall_seconds());
}

// Waits up to a few seconds for `done`; the server works on its own schedule.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(LoggingFaults, ServerKeepsServingWhenLogsCannotBeWritten) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> before_start;
    std::function<void(const TempDir&)> while_running;
    std::string cause;  // reported once on standard error, however many records it costs
  };
  const std::vector<Case> cases = {
      {"log root is a file, not a directory",
       [](const TempDir& dir) {
         fs::create_directories(log_dir(dir).parent_path());
         std::ofstream(log_dir(dir)) << "not a directory";
       },
       nullptr, "Not a directory"},
      {"log file leads to a full device",
       [](const TempDir& dir) {
         fs::create_directories(log_file(dir).parent_path());
         fs::create_symlink("/dev/full", log_file(dir));
       },
       nullptr, "No space left on device"},
      {"log directory removed while running", nullptr,
       [](const TempDir& dir) {
         // Once the writer has its file open, so that the removal is something it must notice.
         ASSERT_TRUE(eventually([&] { return fs::exists(log_file(dir)); }));
         fs::remove_all(dir.path() / "velk");
       },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before_start) c.before_start(dir);
    ServerProcess server(dir.path(),
                         {.env = {{"SPDLOG_LEVEL", "debug"}}, .max_open_files = {}, .soft_open_files = {}});
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    if (c.while_running) c.while_running(dir);

    UnixHttpClient client(socket);
    for (int i = 0; i < 50; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(client.request("GET", "/health").status, 200u);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    const std::string line = "velk-logger: write failed: " + c.cause + "\n";
    // The idle writer tries to write the records out and reports the failure.
    EXPECT_TRUE(eventually([&] { return server.stderr_text().find(line) != std::string::npos; }))
        << server.stderr_text();
    server.send_signal(SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);  // the log write-out is bounded
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_NE(server.stdout_text().find("Cleaning up socket: "), std::string::npos);
    const std::string err = server.stderr_text();
    std::size_t reports = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++reports;
    EXPECT_EQ(reports, 1u) << err;
    if (c.while_running) {
      // The removed directory and file are created again: what is logged afterwards is kept.
      ASSERT_TRUE(fs::exists(log_file(dir)));
      EXPECT_NE(read_text_file(log_file(dir)).find("Cleaning up socket"), std::string::npos);
    }
  }
}

// A log file whose writes never complete (a pipe nobody reads: opening it for writing waits for a
// reader) stands for a stalled disk. Requests must not wait on it, and the exit writes out for at
// most a second before it goes on without the writer.
TEST(LoggingFaults, StalledLogFileHoldsUpNeitherRequestsNorTheExit) {
  TempDir dir;
  fs::create_directories(log_file(dir).parent_path());
  ASSERT_EQ(::mkfifo(log_file(dir).c_str(), 0600), 0);
  ServerProcess server(dir.path(),
                       {.env = {{"SPDLOG_LEVEL", "debug"}}, .max_open_files = {}, .soft_open_files = {}});
  const auto socket = server.default_socket_path();
  ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();

  UnixHttpClient client(socket);
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.request("GET", "/health").status, 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  server.send_signal(SIGTERM);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_NE(server.stdout_text().find("Cleaning up socket: "), std::string::npos);
}

}  // namespace
}  // namespace velk::test
