// Forwarding spdlog records to the velk-logger sink, and the log root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "logger/layout.hpp"
#include "logging/log_root.hpp"
#include "logging/velk_log_layer.hpp"
#include "support/temp_dir.hpp"

namespace velk::logging {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// The mapping can't be reversed: trace and debug share 0, while err and critical share 254.
TEST(LevelCode, MapsSpdlogLevelsToSinkCodes) {
  EXPECT_EQ(level_code(level_enum::trace), 0);
  EXPECT_EQ(level_code(level_enum::debug), 0);
  EXPECT_EQ(level_code(level_enum::info), 10);
  EXPECT_EQ(level_code(level_enum::warn), 30);
  EXPECT_EQ(level_code(level_enum::err), 254);
  EXPECT_EQ(level_code(level_enum::critical), 254);
}

// Members initialize in declaration order, which matters here: the sink's initializer reads dir,
// and the layer takes the finished sink. Destruction runs the other way, so dir is the last of the
// three to go.
class VelkLogLayerTest : public testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<logger::Logger> sink = [this] {
    logger::LoggerConfig config;
    config.log_dir = dir.path();
    return logger::Logger::with_overflow(config, logger::OverflowPolicy::Drop).value();
  }();
  std::shared_ptr<VelkLogLayer> layer = std::make_shared<VelkLogLayer>("velk_embedder_ui", sink);

  // Every logger made here shares the one layer and sink, so only the name differs between
  // records.
  spdlog::logger logger_named(const std::string& name) {
    spdlog::logger logger(name, layer);
    logger.set_level(level_enum::info);  // the filter: records below it never reach the layer
    return logger;
  }
  // The file of `relative_dir` for today, after the sink has written everything out.
  std::string written(const std::string& relative_dir) {
    // Tests log everything before their first call, because this shuts the sink down. One test
    // calls it three times, so a repeated shutdown has to be harmless.
    sink->shutdown();
    const fs::path file = dir.path() / relative_dir / logger::day_file_name(logger::system_wall_seconds());
    return fs::exists(file) ? test::read_text_file(file) : "<missing>";
  }
};

// The fields after the timestamp: aux, level, tags and message.
std::string without_timestamps(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t tab = text.find('\t', pos);
    const std::size_t end = text.find('\n', pos);
    // The length end - tab takes in the line feed: for "17\t0\n", tab is 2 and end is 4, so two
    // characters from index 3 give "0\n".
    out += text.substr(tab + 1, end - tab);
    pos = end + 1;
  }
  return out;
}

TEST_F(VelkLogLayerTest, ForwardsRecordsThatPassedTheFilterWithTheirLevelCodes) {
  auto logger = logger_named("velk_embedder_ui");
  logger.debug("filtered out");
  logger.info("done {}", 3);
  logger.warn("careful");
  // The line feed inside the message must come out as [BR], which keeps one record on one line.
  logger.error("broken\nline");
  EXPECT_EQ(without_timestamps(written("velk_embedder_ui")),
            "0\t10\t-\tdone 3\n0\t30\t-\tcareful\n0\t254\t-\tbroken[BR]line\n");
}

TEST_F(VelkLogLayerTest, TargetIsTheSourceAndAnUnnamedLoggerUsesTheDefault) {
  logger_named("").info("unnamed");
  logger_named("velk_embedder_ui::handlers").info("module path");
  logger_named("a.b").info("two parts");
  // This name would point at the same file as "a.b", whose dot becomes a directory separator. That
  // file holding only "two parts", with dropped_other at 1, shows the record was refused and
  // counted.
  logger_named("a/b").info("refused by the sink, silently");
  EXPECT_EQ(without_timestamps(written("velk_embedder_ui")), "0\t10\t-\tunnamed\n");
  EXPECT_EQ(without_timestamps(written("velk_embedder_ui::handlers")), "0\t10\t-\tmodule path\n");
  EXPECT_EQ(without_timestamps(written("a/b")), "0\t10\t-\ttwo parts\n");
  EXPECT_EQ(sink->counters().dropped_other, 1u);
}

TEST_F(VelkLogLayerTest, TimestampIsTheRecordsWallClockSecond) {
  // The message is built by hand and given straight to the layer, so that its time is fixed. It is
  // still expected in today's file, so the record's own time does not choose the file.
  spdlog::details::log_msg msg(std::chrono::system_clock::time_point(std::chrono::seconds(1741529275)),
                               spdlog::source_loc{}, "velk_embedder_ui", level_enum::info, "at a fixed time");
  layer->log(msg);
  EXPECT_EQ(written("velk_embedder_ui"), "1741529275\t0\t10\t-\tat a fixed time\n");
}

class LogRootTest : public testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Copied while the fixture is constructed, before the test body changes HOME, since setenv may
  // invalidate the pointer from getenv.
  std::optional<std::string> saved_ =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
};

TEST_F(LogRootTest, HomeFromTheEnvironmentThenThePasswordDatabase) {
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(resolve_log_root(), fs::path("/home/ann/velk/var/logs"));
  ::setenv("HOME", "/home/\xFF", 1);  // bytes as they are
  EXPECT_EQ(resolve_log_root().string(), "/home/\xFF/velk/var/logs");

  const passwd* entry = ::getpwuid(::getuid());
  // Copied into a string because a later getpwuid call may overwrite the entry. An empty HOME and
  // an unset one must both lead here.
  const std::string database_home = entry != nullptr && entry->pw_dir[0] != '\0' ? entry->pw_dir : "/tmp";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(resolve_log_root(), fs::path(database_home) / "velk/var/logs");
  ::unsetenv("HOME");
  EXPECT_EQ(resolve_log_root(), fs::path(database_home) / "velk/var/logs");
}

}  // namespace
}  // namespace velk::logging
