// The writer's file handling in a temporary directory: creation, buffering, rotation, eviction,
// failures, and the thread's loop (idle write-out, drain, close).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "logger/writer.hpp"
#include "support/temp_dir.hpp"

namespace velk::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text_file;

std::string file_text(const fs::path& path) { return fs::exists(path) ? read_text_file(path) : "<missing>"; }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits up to a few seconds for `path` to hold `text`; the writer works on its own schedule.
bool eventually_holds(const fs::path& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_text(path) == text) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

class WriterStateTest : public testing::Test {
 protected:
  test::TempDir dir;
  LoggerConfig config = [this] {
    LoggerConfig c;
    c.log_dir = dir.path();
    return c;
  }();
  std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
};

TEST_F(WriterStateTest, FirstRecordCreatesDirectoriesAndFileAndBuffersTheLine) {
  WriterState state(config);
  const std::string file = path("a/b/c/03-09.log");
  ASSERT_FALSE(state.write_record(file, "1\t0\t10\t-\thello\n"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  EXPECT_EQ(file_text(file), "");  // created, the line still in the buffer
  EXPECT_TRUE(state.is_open(file));
  state.flush_all();
  EXPECT_EQ(file_text(file), "1\t0\t10\t-\thello\n");
  ASSERT_FALSE(state.write_record(file, "second\n"));
  state.fsync_all();
  EXPECT_EQ(file_text(file), "1\t0\t10\t-\thello\nsecond\n");
}

TEST_F(WriterStateTest, AppendsToAnExistingFileAndAFullBufferGoesOutOnItsOwn) {
  config.buffer_size = 16;
  const std::string file = path("src/01-01.log");
  write_file(file, "old\n");
  WriterState state(config);
  ASSERT_FALSE(state.write_record(file, "0123456789\n"));
  EXPECT_EQ(file_text(file), "old\n");
  ASSERT_FALSE(state.write_record(file, "abcdefghij\n"));  // does not fit: the buffer goes out first
  EXPECT_EQ(file_text(file), "old\n0123456789\n");
  ASSERT_FALSE(state.write_record(file, std::string(40, 'x') + "\n"));  // larger than the buffer
  EXPECT_EQ(file_text(file), "old\n0123456789\nabcdefghij\n" + std::string(40, 'x') + "\n");
}

TEST_F(WriterStateTest, RotatesRightAfterTheRecordThatReachesTheLimit) {
  config.max_file_bytes = 1000;
  const std::string file = path("src/03-09.log");
  write_file(file, std::string(1000 - 456, 'o'));  // 456 bytes short of the limit
  WriterState state(config);
  const std::string line = std::string(499, 'n') + "\n";
  ASSERT_FALSE(state.write_record(file, line));
  EXPECT_FALSE(state.is_open(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(file_text(file + ".1"), std::string(544, 'o') + line);  // the rotated file holds it
  ASSERT_FALSE(state.write_record(file, "next\n"));
  state.flush_all();
  EXPECT_EQ(file_text(file), "next\n");

  // Exactly at the limit rotates too; one byte short does not.
  config.max_file_bytes = 10;
  WriterState exact(config);
  const std::string other = path("other/03-09.log");
  ASSERT_FALSE(exact.write_record(other, "123456789"));
  EXPECT_TRUE(exact.is_open(other));
  ASSERT_FALSE(exact.write_record(other, "\n"));
  EXPECT_FALSE(exact.is_open(other));
  EXPECT_EQ(file_text(other + ".1"), "123456789\n");
}

TEST_F(WriterStateTest, RotationShiftsEveryGenerationAndKeepsGaps) {
  config.max_file_bytes = 5;
  const std::string file = path("src/03-09.log");
  {
    for (int n = 1; n <= 8; ++n) write_file(file + "." + std::to_string(n), "g" + std::to_string(n));
    WriterState state(config);
    ASSERT_FALSE(state.write_record(file, "full\n"));
    EXPECT_EQ(file_text(file + ".1"), "full\n");
    for (int n = 2; n <= 8; ++n)
      EXPECT_EQ(file_text(file + "." + std::to_string(n)), "g" + std::to_string(n - 1));
    EXPECT_FALSE(fs::exists(file + ".9"));  // the oldest generation was deleted
  }
  {
    for (int n = 1; n <= 8; ++n) fs::remove(file + "." + std::to_string(n));
    write_file(file + ".1", "g1");
    write_file(file + ".3", "g3");
    WriterState state(config);
    ASSERT_FALSE(state.write_record(file, "full\n"));
    EXPECT_EQ(file_text(file + ".1"), "full\n");
    EXPECT_EQ(file_text(file + ".2"), "g1");
    EXPECT_FALSE(fs::exists(file + ".3"));
    EXPECT_EQ(file_text(file + ".4"), "g3");
  }
}

TEST_F(WriterStateTest, WithoutGenerationsTheFileIsClosedAndKeepsGrowing) {
  config.max_file_bytes = 5;
  config.max_rotated_files = 0;
  const std::string file = path("src/03-09.log");
  WriterState state(config);
  ASSERT_FALSE(state.write_record(file, "one..\n"));
  EXPECT_FALSE(state.is_open(file));
  ASSERT_FALSE(state.write_record(file, "two..\n"));
  EXPECT_EQ(file_text(file), "one..\ntwo..\n");
  EXPECT_FALSE(fs::exists(file + ".1"));
}

TEST_F(WriterStateTest, EvictsTheLeastRecentlyUsedFileAfterWritingItsBuffer) {
  config.max_open_files = 3;
  WriterState state(config);
  for (const char* name : {"a", "b", "c"})
    ASSERT_FALSE(state.write_record(path(std::string(name) + "/f.log"), name));
  ASSERT_FALSE(state.write_record(path("a/f.log"), "A"));  // a is now the most recent; b the oldest
  ASSERT_FALSE(state.write_record(path("d/f.log"), "d"));
  EXPECT_EQ(state.open_files(), 3u);
  EXPECT_FALSE(state.is_open(path("b/f.log")));
  EXPECT_EQ(file_text(path("b/f.log")), "b");  // its buffer reached the file before it was closed
  for (const char* name : {"a", "c", "d"}) EXPECT_TRUE(state.is_open(path(std::string(name) + "/f.log")));
  EXPECT_EQ(file_text(path("a/f.log")), "");

  // A limit of 0 still keeps the file being written open.
  config.max_open_files = 0;
  WriterState single(config);
  ASSERT_FALSE(single.write_record(path("x/f.log"), "x"));
  ASSERT_FALSE(single.write_record(path("y/f.log"), "y"));
  EXPECT_EQ(single.open_files(), 1u);
  EXPECT_EQ(file_text(path("x/f.log")), "x");
}

TEST_F(WriterStateTest, UnwritableDirectoriesFailTheRecordAndTheNextRecordTriesAgain) {
  WriterState state(config);
  // A file where a directory should be.
  write_file(path("blocked"), "not a directory");
  const std::string file = path("blocked/03-09.log");
  EXPECT_TRUE(state.write_record(file, "lost\n"));
  EXPECT_FALSE(state.is_open(file));
  fs::remove(path("blocked"));
  ASSERT_FALSE(state.write_record(file, "kept\n"));
  state.flush_all();
  EXPECT_EQ(file_text(file), "kept\n");

  // A parent that cannot be written (root ignores file modes, so use a place even root cannot
  // create directories in).
  std::string parent = path("readonly");
  if (::geteuid() == 0) {
    parent = "/sys/velk-logger-test";
  } else {
    fs::create_directory(parent);
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_TRUE(state.write_record(parent + "/src/03-09.log", "lost\n"));
  EXPECT_EQ(state.open_files(), 1u);
  if (::geteuid() != 0) fs::permissions(parent, fs::perms::owner_all);
}

TEST_F(WriterStateTest, AFailedWriteKeepsTheFileOpenAndItsSizeUnchanged) {
  config.buffer_size = 4;
  config.max_file_bytes = 12;
  WriterState state(config);
  // Every write to /dev/full fails with "No space left on device".
  const auto error = state.write_record("/dev/full", "longer than the buffer\n");
  EXPECT_EQ(error, std::errc::no_space_on_device);
  EXPECT_TRUE(state.is_open("/dev/full"));
  EXPECT_TRUE(state.write_record("/dev/full", "again, still too long\n"));
  EXPECT_TRUE(state.is_open("/dev/full"));  // no byte was accepted, so no rotation either
}

TEST(RotatedPath, AppendsTheGenerationToTheWholeName) {
  EXPECT_EQ(rotated_path("/l/s/03-09.log", 1), "/l/s/03-09.log.1");
  EXPECT_EQ(rotated_path("/l/s/03-09.log", 12), "/l/s/03-09.log.12");
}

// The writer thread's loop, fed through a real queue.
TEST_F(WriterStateTest, FileRemovedFromUnderTheWriterIsCreatedAgainWithItsBufferedLines) {
  WriterState state(config);
  const std::string file = path("src/03-09.log");
  ASSERT_FALSE(state.write_record(file, "before\n"));
  EXPECT_EQ(state.flush_all().bytes, 7u);
  fs::remove_all(dir.path() / "src");  // an operator clears the log directory
  ASSERT_FALSE(state.write_record(file, "after\n"));
  EXPECT_EQ(state.flush_all().error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(file_text(file), "after\n");
  ASSERT_FALSE(state.write_record(file, "later\n"));
  EXPECT_FALSE(state.flush_all().error);
  EXPECT_EQ(file_text(file), "after\nlater\n");
}

class WriterLoopTest : public WriterStateTest {
 protected:
  std::string file = path("src/03-09.log");

  static void send(const Sender<WriterMsg>& tx, WriterMsg msg) {
    ASSERT_EQ(tx.try_send(std::move(msg)), SendStatus::Sent);
  }
  WriterMsg write(const std::string& line) const { return WriteMsg{file, line}; }
};

TEST_F(WriterLoopTest, WritesBuffersOutAfterAnIdleIntervalButNotWhileBusy) {
  config.flush_interval_ms = 40;
  constexpr auto kInterval = 40ms;
  auto [tx, rx] = make_channel<WriterMsg>(100);
  std::thread writer([&rx = rx, this] { run_writer(rx, config); });
  // A record every 5 ms for ten intervals keeps the writer busy: nothing reaches the file, where
  // a write-out on a timer would have happened several times. A stretch in which the machine held
  // the sender back for most of an interval proves nothing and is tried again with a new file.
  std::string busy_file;
  std::string expected;
  for (int attempt = 0; attempt < 5 && busy_file.empty(); ++attempt) {
    const std::string attempt_file = path("src/attempt-" + std::to_string(attempt) + ".log");
    expected.clear();
    auto longest_gap = 0ms;
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < 80; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      expected += line;
      send(tx, WriteMsg{attempt_file, line});
      const auto now = std::chrono::steady_clock::now();
      longest_gap = std::max(longest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
      last = now;
      std::this_thread::sleep_for(5ms);
    }
    if (longest_gap < kInterval - 10ms) busy_file = attempt_file;
  }
  ASSERT_FALSE(busy_file.empty()) << "the machine never let the sender keep the writer busy";
  EXPECT_EQ(file_text(busy_file), "");
  // Once the queue is quiet for the interval, everything is in the file.
  EXPECT_TRUE(eventually_holds(busy_file, expected)) << file_text(busy_file);
  { auto released = std::move(tx); }
  writer.join();
}

TEST_F(WriterLoopTest, ShutdownDrainsWhatIsQueuedAndAcknowledgesEveryShutdown) {
  config.flush_interval_ms = 100000;  // only the drain may write the buffer out
  auto [tx, rx] = make_channel<WriterMsg>(10);
  std::promise<void> first;
  std::promise<void> second;
  auto first_done = first.get_future();
  auto second_done = second.get_future();
  send(tx, write("1\n"));
  send(tx, ShutdownMsg{std::move(first)});
  send(tx, write("2\n"));
  send(tx, ShutdownMsg{std::move(second)});
  send(tx, write("3\n"));
  run_writer(rx, config);  // returns after the drain, with the sender still held
  EXPECT_EQ(first_done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(second_done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(file_text(file), "1\n2\n3\n");
}

TEST_F(WriterLoopTest, StopsAndWritesEverythingOutWhenEverySenderIsReleased) {
  config.flush_interval_ms = 100000;
  config.fsync_on_close = true;
  auto [tx, rx] = make_channel<WriterMsg>(10);
  send(tx, write("a\n"));
  send(tx, write("b\n"));
  { auto released = std::move(tx); }
  run_writer(rx, config);
  EXPECT_EQ(file_text(file), "a\nb\n");
}

TEST_F(WriterLoopTest, ReportsFailedRecordsOnStandardErrorAndCarriesOn) {
  write_file(path("blocked"), "not a directory");
  const std::string blocked = path("blocked/03-09.log");
  auto [tx, rx] = make_channel<WriterMsg>(10);
  send(tx, WriteMsg{blocked, "lost\n"});
  send(tx, write("kept\n"));
  std::promise<void> ack;
  send(tx, ShutdownMsg{std::move(ack)});
  send(tx, WriteMsg{blocked, "lost during drain\n"});
  testing::internal::CaptureStderr();
  run_writer(rx, config);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "velk-logger: write failed: Not a directory\n"
            "velk-logger: write failed during drain: Not a directory\n");
  EXPECT_EQ(file_text(file), "kept\n");
}

// A lasting fault is reported once, not once per record: a path blocked by a file, and a file
// on a full device (whose lines fail only when the buffer goes out, at a pause). Once bytes reach
// a file again, a returning fault is reported again.
TEST_F(WriterLoopTest, ReportsEachCauseOnceUntilWritingRecovers) {
  config.flush_interval_ms = 1;  // every pause in the messages writes the buffers out
  write_file(path("blocked"), "not a directory");
  const std::string blocked = path("blocked/03-09.log");
  const std::string full = path("full/03-09.log");
  fs::create_directories(path("full"));
  fs::create_symlink("/dev/full", full);
  const std::pair<std::string, std::string> pause;  // an empty path stands for a pause
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> messages;  // path and line
    std::string reported;
  };
  const std::vector<Case> cases = {
      {"lasting faults",
       {{blocked, "1\n"},
        {full, "1\n"},
        pause,
        {blocked, "2\n"},
        {full, "2\n"},
        pause,
        {blocked, "3\n"},
        pause},
       "velk-logger: write failed: Not a directory\n"
       "velk-logger: write failed: No space left on device\n"},
      {"a fault that returns after bytes reached a file",
       {{blocked, "1\n"}, {blocked, "2\n"}, pause, {blocked, "3\n"}},
       "velk-logger: write failed: Not a directory\n"
       "velk-logger: write failed: Not a directory\n"},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string healthy = path("healthy/" + std::to_string(n) + ".log");
    std::string healthy_text;
    auto [tx, rx] = make_channel<WriterMsg>(20);
    testing::internal::CaptureStderr();
    std::thread writer([&rx = rx, this] { run_writer(rx, config); });
    for (const auto& [to, line] : c.messages) {
      if (!to.empty()) {
        send(tx, WriteMsg{to, line});
        continue;
      }
      // A line for a healthy file, and a wait until the write-out at the pause put it there: that
      // write-out has tried every other buffer too.
      healthy_text += "pause\n";
      send(tx, WriteMsg{healthy, "pause\n"});
      EXPECT_TRUE(eventually_holds(healthy, healthy_text)) << file_text(healthy);
    }
    { auto released = std::move(tx); }
    writer.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reported);
  }
}

}  // namespace
}  // namespace velk::logger
