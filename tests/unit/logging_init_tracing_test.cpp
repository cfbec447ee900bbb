// The process-wide set-up, run in child processes because it can only happen once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "logger/clock.hpp"
#include "logger/layout.hpp"
#include "logging/init_tracing.hpp"
#include "support/temp_dir.hpp"

namespace velk::logging {
namespace {

namespace fs = std::filesystem;

class InitTracingTest : public testing::Test {
 protected:
  // The child is forked from this process (it shares the temporary directory below); this
  // process has no other threads at that point.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  test::TempDir dir;

  // In a child: point HOME at the temporary directory, send both consoles to files, set up
  // logging, emit one record per level, give the writer its idle interval, and exit 0.
  void run_child(const char* spdlog_level) {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    if (spdlog_level) {
      ::setenv("SPDLOG_LEVEL", spdlog_level, 1);
    } else {
      ::unsetenv("SPDLOG_LEVEL");
    }
    ::dup2(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    init_tracing();
    spdlog::debug("debug record");
    spdlog::info("info record");
    spdlog::warn("warn record");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the writer writes after 100 ms idle
    std::exit(0);
  }

  std::string file(const char* name) const { return test::read_text_file(dir.path() / name); }
  std::string log_file() const {
    return test::read_text_file(dir.path() / "velk/var/logs/velk_embedder_ui" /
                                logger::day_file_name(logger::system_wall_seconds()));
  }
};

TEST_F(InitTracingTest, InfoByDefaultToTheSinkAndTheRightConsole) {
  EXPECT_EXIT(run_child(nullptr), testing::ExitedWithCode(0), "");
  const std::regex stdout_line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO velk_embedder_ui: info record\n)");
  const std::regex stderr_line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN velk_embedder_ui: warn record\n)");
  EXPECT_TRUE(std::regex_match(file("out"), stdout_line)) << file("out");
  EXPECT_TRUE(std::regex_match(file("err"), stderr_line)) << file("err");
  const std::regex sink_lines(R"(\d+\t0\t10\t-\tinfo record\n\d+\t0\t30\t-\twarn record\n)");
  EXPECT_TRUE(std::regex_match(log_file(), sink_lines)) << log_file();
}

TEST_F(InitTracingTest, FilterFromTheEnvironment) {
  EXPECT_EXIT(run_child("velk_embedder_ui=debug"), testing::ExitedWithCode(0), "");
  EXPECT_NE(file("out").find("DEBUG velk_embedder_ui: debug record\n"), std::string::npos) << file("out");
  EXPECT_NE(log_file().find("\t0\t0\t-\tdebug record\n"), std::string::npos) << log_file();

  EXPECT_EXIT(run_child("warn"), testing::ExitedWithCode(0), "");
  EXPECT_EQ(file("out"), "");
  EXPECT_NE(file("err").find("warn record"), std::string::npos);

  EXPECT_EXIT(run_child("not a level"), testing::ExitedWithCode(0), "");  // falls back to info
  EXPECT_NE(file("out").find("info record"), std::string::npos);
  EXPECT_EQ(file("out").find("debug record"), std::string::npos);
}

// The second set-up fails with the diagnostic main ends the process with, and leaves the first
// one in place.
TEST_F(InitTracingTest, ASecondSetUpFailsAndKeepsTheFirst) {
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path().c_str(), 1);
        init_tracing();
        try {
          init_tracing();
        } catch (const InitTracingError& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::exit(spdlog::default_logger()->name() == "velk_embedder_ui" ? 3 : 4);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(3),
      "^failed to set global default subscriber: a logger named \"velk_embedder_ui\" is already "
      "installed\n$");
}

}  // namespace
}  // namespace velk::logging
