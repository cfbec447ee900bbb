// The running server's own log: the listening line on the console and in its log file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "integration/support/server_process.hpp"
#include "logger/clock.hpp"
#include "logger/layout.hpp"

namespace velk::test {
namespace {

using namespace std::chrono_literals;

// Waits for `path` to contain `needle` (the writer writes after 100 ms without new records).
std::string wait_for_text(const fs::path& path, const std::string& needle) {
  // A timeout is not reported here. The last text read is returned, so the caller's own check
  // fails and can print what was there.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    // The file may not exist yet, which counts as empty text and is tried again.
    text = fs::exists(path) ? read_text_file(path) : "";
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

// Both texts are read before the server is told to stop, so they need not hold anything logged
// during shutdown.
struct ServerOutput {
  std::string stdout_text;
  std::string log_text;
  std::string socket_path;
};

ServerOutput run_until_listening(const TempDir& dir, std::optional<std::string> no_color) {
  ServerProcess server(dir.path(), {.env = {{"NO_COLOR", no_color}, {"SPDLOG_LEVEL", std::nullopt}}});
  ServerOutput run;
  run.socket_path = server.default_socket_path();
  // Not an ASSERT, because gtest's fatal checks need a function that returns void. After a failed
  // start the two waits below still run, each for up to ten seconds.
  EXPECT_TRUE(server.wait_listening(run.socket_path)) << server.stderr_text();
  const fs::path log_file =
      dir.path() / "velk/var/logs/velk_embedder_ui" / logger::day_file_name(logger::system_wall_seconds());
  run.log_text = wait_for_text(log_file, "listening");
  run.stdout_text = wait_for_text(dir.path() / "stdout.log", "listening");
  server.send_signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  return run;
}

TEST(ServerLogging, ListeningLineInTheLogFileAndOnStandardOutput) {
  TempDir dir;
  const ServerOutput run = run_until_listening(dir, "1");
  // The tabs are real characters and separate the fields; the message comes last and ends the
  // line.
  const std::regex file_line("\\d+\t0\t10\t-\tvelk_embedder_ui listening on unix:" + run.socket_path + "\n");
  EXPECT_TRUE(std::regex_search(run.log_text, file_line)) << run.log_text;
  // The level is padded on the left, hence two spaces before INFO. The coloured form below has
  // that padding inside the colour sequence.
  const std::regex console_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO velk_embedder_ui: )"
                                "velk_embedder_ui listening on unix:" +
                                run.socket_path + "\n");
  EXPECT_TRUE(std::regex_search(run.stdout_text, console_line)) << run.stdout_text;
  EXPECT_EQ(run.stdout_text.find('\x1b'), std::string::npos);
}

TEST(ServerLogging, ConsoleIsColouredUnlessNoColorIsSet) {
  // An empty NO_COLOR counts as not set: it must give the same coloured line as no value at all,
  // unlike the "1" above.
  for (const std::optional<std::string>& no_color :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir dir;
    const ServerOutput run = run_until_listening(dir, no_color);
    // In the raw string it is the regex engine that reads \x1b as the escape byte. The sequences
    // are dim for the time, green for the level, and a reset after each.
    const std::regex coloured(
        R"(^\x1b\[2m\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\x1b\[0m \x1b\[32m INFO\x1b\[0m )"
        "velk_embedder_ui: velk_embedder_ui listening on unix:");
    EXPECT_TRUE(std::regex_search(run.stdout_text, coloured)) << run.stdout_text;
  }
}

}  // namespace
}  // namespace velk::test
