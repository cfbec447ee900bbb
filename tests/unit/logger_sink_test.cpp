// The sink: what it refuses and counts, what it queues and where it lands, overflow, shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger/sink.hpp"
#include "support/temp_dir.hpp"

namespace velk::logger {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMarch9 = 1741529275;  // 2025-03-09T14:07:55Z

// The line feeds are dropped, and a final one adds no empty entry: "a\nb\n" gives two lines. A
// last line without a line feed still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when the record was refused for the reason `Kind`.
template <typename Kind>
bool refused_with(const Result<>& result) {
  // The error is looked at only when there is one, because `&&` stops at a successful result.
  return !result.ok() && result.error().is<Kind>();
}

// Gives each test a directory, a settable clock and a configuration of its own. A test that needs
// other settings changes `config` before it calls `make()`, which passes it to the logger.
class SinkTest : public testing::Test {
 protected:
  test::TempDir dir;
  // Shared ownership lets the clock function given to a logger keep the value alive by itself. It
  // is atomic so that a test can move the time while other threads read it.
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(kMarch9);
  // Reads `dir`, so it must stay declared after it.
  LoggerConfig config = [this] {
    LoggerConfig c;
    c.log_dir = dir.path() / "logs";
    return c;
  }();

  std::shared_ptr<Logger> make(OverflowPolicy policy = OverflowPolicy::Drop) {
    auto created = Logger::with_clock(config, policy, [now = now] { return now->load(); });
    if (!created.ok()) ADD_FAILURE() << created.error().debug_string();
    return created.value();
  }
  // The day in the name is fixed, so this finds only records logged while the clock stands on 9
  // March.
  std::string log_file(const std::string& relative_dir) const {
    return (dir.path() / "logs" / relative_dir / "03-09.log").string();
  }
  // Logs at level 10 without tags. The zero timestamp makes the sink fill in the clock's time, as
  // the expected lines show.
  static Result<> info(Logger& logger, std::string_view src, std::string_view message) {
    return logger.log(src, 0, 0, 10, {}, message);
  }
};

TEST_F(SinkTest, QueuedRecordsLandInTheSourcesFileForTheDay) {
  auto logger = make();
  const std::vector<std::string> tags{" x, y "};
  EXPECT_TRUE(logger->log("velk_embedder_ui", 0, 0, 10, {}, "listening\ton\nunix:/s").ok());
  // Second 5 belongs to 1 January 1970, yet the line is expected in the 9 March file: the clock
  // chooses the file, and the given timestamp only appears in the line.
  EXPECT_TRUE(logger->log("velk_embedder_ui", 5, 7, 254, tags, "explicit ts").ok());
  EXPECT_TRUE(logger->log("a.b.c", 0, 0, 30, {}, "deep").ok());
  // Records are written by another thread, so the files are read only after shutdown has flushed
  // the queue.
  logger->shutdown();
  EXPECT_EQ(test::read_text_file(log_file("velk_embedder_ui")),
            "1741529275\t0\t10\t-\tlistening on[BR]unix:/s\n"
            "5\t7\t254\txy\texplicit ts\n");
  EXPECT_EQ(test::read_text_file(log_file("a/b/c")), "1741529275\t0\t30\t-\tdeep\n");
}

TEST_F(SinkTest, RefusesOverlongMessagesAndUnmappableSourcesAndCountsThem) {
  auto logger = make();
  EXPECT_TRUE(info(*logger, "s", std::string(2048, 'm')).ok());
  const auto too_large = info(*logger, "s", std::string(2049, 'm'));
  ASSERT_TRUE(refused_with<LoggerError::MessageTooLarge>(too_large));
  EXPECT_EQ(too_large.error().as<LoggerError::MessageTooLarge>().len, 2049u);
  EXPECT_EQ(too_large.error().as<LoggerError::MessageTooLarge>().limit, 2048u);

  for (const char* bad : {"", "a..b", "../etc", "a/b", "a\\b"}) {
    const auto error = info(*logger, bad, "m");
    ASSERT_TRUE(refused_with<LoggerError::InvalidSrc>(error)) << bad;
  }
  const auto deep = info(*logger, "a.b.c.d", "m");
  ASSERT_TRUE(refused_with<LoggerError::SrcTooDeep>(deep));
  EXPECT_EQ(deep.error().as<LoggerError::SrcTooDeep>().parts, 4u);

  const DropCounters counters = logger->counters();
  EXPECT_EQ(counters.too_large, 1u);
  // Five unmappable names and one that is too deep; the overlong message has its own counter.
  EXPECT_EQ(counters.dropped_other, 6u);
  EXPECT_EQ(counters.rate_limited, 0u);
  logger->shutdown();
  // Only the 2048-byte one, whole: a record this long travels outside its queue slot.
  EXPECT_EQ(test::read_text_file(log_file("s")), "1741529275\t0\t10\t-\t" + std::string(2048, 'm') + "\n");
  // The single entry is the directory of "s", so no refused name left a directory behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "logs"), fs::directory_iterator()), 1);
}

TEST_F(SinkTest, RateLimitsEachSourceIncludingRefusedNames) {
  auto logger = make();
  int queued = 0;
  // The clock stands still, so the burst of 200 passes and the other 50 are refused.
  for (int i = 0; i < 250; ++i) queued += info(*logger, "chatty", std::to_string(i)).ok() ? 1 : 0;
  EXPECT_EQ(queued, 200);
  const auto limited = info(*logger, "chatty", "late");
  ASSERT_TRUE(refused_with<LoggerError::RateLimited>(limited));
  EXPECT_EQ(limited.error().as<LoggerError::RateLimited>().src, "chatty");
  EXPECT_TRUE(info(*logger, "quiet", "unaffected").ok());
  // One second adds 100 tokens, so 100 of the next 150 records pass and the total reaches 300.
  now->fetch_add(1);
  for (int i = 0; i < 150; ++i) queued += info(*logger, "chatty", "next second").ok() ? 1 : 0;
  EXPECT_EQ(queued, 300);

  // A bad name has a bucket of its own: after its burst it is refused by the limiter first.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(refused_with<LoggerError::InvalidSrc>(info(*logger, "a/b", "m")));
  EXPECT_TRUE(refused_with<LoggerError::RateLimited>(info(*logger, "a/b", "m")));

  // In order: 50 from the first loop, the "late" record, 50 from the second loop, and the last
  // "a/b". The 200 earlier "a/b" refusals count elsewhere because the limiter let them through to
  // the name check.
  EXPECT_EQ(logger->counters().rate_limited, 50u + 1 + 50 + 1);
  logger->shutdown();
  EXPECT_EQ(lines_of(test::read_text_file(log_file("chatty"))).size(), 300u);
}

TEST_F(SinkTest, ShutdownWritesEverythingQueuedAndThenRefuses) {
  // A thousand records within one clock second would exceed the burst of 200.
  config.rate_limit_per_sec.reset();
  auto logger = make();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(info(*logger, "s", "record " + std::to_string(i)).ok());
  logger->shutdown();
  const auto lines = lines_of(test::read_text_file(log_file("s")));
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.back(), "1741529275\t0\t10\t-\trecord 999");

  const auto refused = info(*logger, "s", "after");
  ASSERT_TRUE(refused_with<LoggerError::AlreadyShutdown>(refused));
  EXPECT_EQ(logger->counters().dropped_other, 1u);
  logger->shutdown();  // a second call returns at once
}

// A thread remembers the file of the last source it logged to; that memory must follow the day
// and must not leak from one sink into another.
TEST_F(SinkTest, EachRecordGoesToItsOwnSinksFileForTheDay) {
  // Both sinks log the same source name from this one thread, so a remembered file that was not
  // tied to its sink would send "other" to the wrong directory.
  auto first = make();
  LoggerConfig other_config = config;
  other_config.log_dir = dir.path() / "other";
  auto other =
      Logger::with_clock(other_config, OverflowPolicy::Drop, [now = now] { return now->load(); }).value();
  ASSERT_TRUE(info(*first, "s", "first").ok());
  ASSERT_TRUE(info(*other, "s", "other").ok());
  // The same source in the same sink now needs a new file, which is why "next day" is expected in
  // 03-10.log with a timestamp 86400 higher.
  now->fetch_add(86400);  // 10 March
  ASSERT_TRUE(info(*first, "s", "next day").ok());
  first->shutdown();
  other->shutdown();
  EXPECT_EQ(test::read_text_file(log_file("s")), "1741529275\t0\t10\t-\tfirst\n");
  EXPECT_EQ(test::read_text_file(dir.path() / "other/s/03-09.log"), "1741529275\t0\t10\t-\tother\n");
  EXPECT_EQ(test::read_text_file(dir.path() / "logs/s/03-10.log"), "1741615675\t0\t10\t-\tnext day\n");
}

TEST_F(SinkTest, ReleasingTheLastReferenceShutsDown) {
  auto logger = make();
  ASSERT_TRUE(info(*logger, "s", "kept").ok());
  // The file is read right after this, so releasing the last reference has to wait for the queued
  // record to be written.
  logger.reset();
  EXPECT_EQ(test::read_text_file(log_file("s")), "1741529275\t0\t10\t-\tkept\n");
}

TEST_F(SinkTest, WriterThreadIsNamed) {
  auto logger = make();
  bool found = false;
  // Linux lists each thread of the process here, with its name and a line feed in `comm`. The
  // logger stays in scope so that its writer is still running during the search.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    found = found || test::read_text_file(task.path() / "comm") == "velk-logger\n";
  }
  EXPECT_TRUE(found);
}

// Directories appear only when a record needs them, so a logger that never receives one leaves
// even its log directory uncreated.
TEST_F(SinkTest, ConstructionTouchesNothingOnDisk) {
  auto logger = make();
  logger->shutdown();
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

TEST_F(SinkTest, AQueueTooLargeForMemoryIsAnIoError) {
  // 2^58 places cannot be allocated; the failure must come back as a result and not as an
  // exception.
  config.channel_capacity = std::uint64_t{1} << 58;
  const auto created = Logger::with_overflow(config, OverflowPolicy::Drop);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().is<LoggerError::Io>()) << created.error();
}

TEST_F(SinkTest, ManyThreadsLoseNothingAndKeepTheirOwnOrder) {
  // The 20000 records share one source and one clock second, so the limiter has to be off. With
  // 256 places the queue can fill, and the Block policy makes the threads wait instead of losing
  // records.
  config.rate_limit_per_sec.reset();
  config.channel_capacity = 256;
  auto logger = make(OverflowPolicy::Block);
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(info(*logger, "s", std::to_string(t) + " " + std::to_string(i)).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  logger->shutdown();
  std::vector<int> next(kThreads, 0);
  const auto lines = lines_of(test::read_text_file(log_file("s")));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& line : lines) {
    int t = 0;
    int i = 0;
    // Skips the timestamp, matches the fixed fields and reads the thread and record numbers; a
    // torn or mixed line would not give both.
    ASSERT_EQ(std::sscanf(line.c_str(), "%*u\t0\t10\t-\t%d %d", &t, &i), 2) << line;
    // Lines of different threads may alternate, but each thread's own numbers must run 0, 1, 2
    // without a gap.
    ASSERT_EQ(i, next[t]++) << line;
  }
}

// A named pipe in place of the log file stalls the writer in open() until a reader arrives,
// which lets the tests fill the queue deterministically.
class StalledWriterTest : public SinkTest {
 protected:
  // The pipe must exist before the first record is logged, or the writer would create an ordinary
  // file there. `mkfifo` does not make parent directories, so they come first.
  void SetUp() override {
    fs::create_directories(fs::path(log_file("s")).parent_path());
    ASSERT_EQ(::mkfifo(log_file("s").c_str(), 0600), 0);
  }
  // Reads the pipe to its end (the writer closes it when it stops).
  std::string read_pipe() const {
    // Opening a pipe for reading waits for a writer just as the writer waits for a reader, so this
    // call is also what releases the stalled writer.
    const int fd = ::open(log_file("s").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }
};

TEST_F(StalledWriterTest, AFullQueueDropsAtOnceAndCountsByLevel) {
  config.channel_capacity = 2;
  auto logger = make();
  // The writer takes one record and stalls; two more fill the queue. On a busy machine the writer
  // may take its record only after the queue first filled, so offer records until all three
  // places are taken; refusals before that are left out of the counts checked below.
  int queued = 0;
  // Bounds the loop, so that a queue that never takes three records fails the check below instead
  // of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queued < 3 && std::chrono::steady_clock::now() < deadline) {
    if (info(*logger, "s", "info " + std::to_string(queued)).ok()) {
      ++queued;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(queued, 3);
  // Refusals in the loop above may already have raised the counters, so only differences from this
  // snapshot are compared.
  const DropCounters before = logger->counters();
  const auto refused = info(*logger, "s", "info refused");
  ASSERT_TRUE(refused_with<LoggerError::QueueFull>(refused));
  EXPECT_TRUE(refused_with<LoggerError::QueueFull>(logger->log("s", 0, 0, 30, {}, "warn")));
  EXPECT_TRUE(refused_with<LoggerError::QueueFull>(logger->log("s", 0, 0, 0, {}, "debug")));
  EXPECT_TRUE(refused_with<LoggerError::QueueFull>(logger->log("s", 0, 0, 254, {}, "error")));
  const DropCounters after = logger->counters();
  // The four refusals, at levels 10, 30, 0 and 254, are spread over three counters: one, one and
  // two.
  EXPECT_EQ(after.dropped_info - before.dropped_info, 1u);
  EXPECT_EQ(after.dropped_low - before.dropped_low, 1u);
  EXPECT_EQ(after.dropped_other - before.dropped_other, 2u);

  std::string written;
  // Reading and shutting down must overlap: shutdown waits for the writer, which waits for a
  // reader, while the reader finishes only when the writer closes the pipe.
  std::thread reader([&] { written = read_pipe(); });
  logger->shutdown();
  reader.join();
  EXPECT_EQ(lines_of(written).size(), static_cast<std::size_t>(queued));  // nothing accepted was lost
}

TEST_F(StalledWriterTest, BlockPolicyWaitsForRoomInsteadOfDropping) {
  // The stalled writer holds one record and the queue one more, so the third send has to wait.
  config.channel_capacity = 1;
  auto logger = make(OverflowPolicy::Block);
  std::atomic<int> done{0};
  std::thread producer([&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(info(*logger, "s", "r" + std::to_string(i)).ok());
      ++done;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Holds however the threads are scheduled, since 20 records cannot fit while nobody reads the
  // pipe.
  EXPECT_LT(done.load(), 20);  // stalled behind the writer
  std::string written;
  // Must start before the producer is joined; without a reader the writer stays stalled and the
  // producer never finishes.
  std::thread reader([&] { written = read_pipe(); });
  producer.join();
  logger->shutdown();
  reader.join();
  EXPECT_EQ(lines_of(written).size(), 20u);
  // Waiting for room is not counted as a drop.
  EXPECT_EQ(logger->counters().dropped_info, 0u);
}

}  // namespace
}  // namespace velk::logger
