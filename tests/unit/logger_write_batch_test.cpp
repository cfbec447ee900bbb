// The writer's batches: which records a batch takes off the queue and the order in which it hands
// them out (each file's records in queue order, files in the order of their last record).
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "logger/channel.hpp"
#include "logger/write_batch.hpp"

namespace velk::logger {
namespace {

// Records as "path:line", a Shutdown as "!".
void queue(const Sender<WriterMsg>& tx, const std::vector<std::string>& records) {
  for (const auto& record : records) {
    const auto colon = record.find(':');
    const SendStatus status = record == "!" ? tx.try_send(WriterMsg(ShutdownMsg{}))
                                            : tx.try_send(record.substr(0, colon), record.substr(colon + 1));
    ASSERT_EQ(status, SendStatus::Sent);
  }
}

std::vector<std::string> handed_out(WriteBatch& batch) {
  std::vector<std::string> out;
  EXPECT_TRUE(batch.drain_by_file([&](std::string_view path, std::string_view line) {
    out.push_back(std::string(path) + ":" + std::string(line));
    return true;
  }));
  EXPECT_TRUE(batch.empty());
  return out;
}

TEST(WriteBatch, HandsOutEachFilesRecordsInQueueOrderAndFilesByTheirLastRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> queued;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one file", {"a:1", "a:2", "a:3"}, {"a:1", "a:2", "a:3"}},
      {"round robin", {"a:1", "b:1", "c:1", "a:2", "b:2", "c:2"}, {"a:1", "a:2", "b:1", "b:2", "c:1", "c:2"}},
      // c's last record comes before a's and b's, so c goes first; b's last record is the batch's last.
      {"files by last record", {"a:1", "b:1", "c:1", "a:2", "b:2"}, {"c:1", "a:1", "a:2", "b:1", "b:2"}},
      {"runs and returns", {"a:1", "a:2", "b:1", "b:2", "a:3"}, {"b:1", "b:2", "a:1", "a:2", "a:3"}},
      {"a path that prefixes another", {"a/x:1", "a/xy:1", "a/x:2"}, {"a/xy:1", "a/x:1", "a/x:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<WriterMsg>(16);
    queue(tx, c.queued);
    WriteBatch batch(16);
    EXPECT_FALSE(batch.fill(rx).has_value());
    EXPECT_EQ(handed_out(batch), c.expected);
    EXPECT_FALSE(rx.try_recv().has_value());
  }
}

TEST(WriteBatch, StopsAtAShutdownAndAtItsLimitLeavingTheRestQueued) {
  auto [tx, rx] = make_channel<WriterMsg>(16);
  queue(tx, {"a:1", "b:1", "!", "a:2", "b:2", "a:3", "b:3", "c:1"});
  WriteBatch batch(3);

  auto other = batch.fill(rx);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->shutdown(), nullptr);
  EXPECT_EQ(handed_out(batch), (std::vector<std::string>{"a:1", "b:1"}));

  EXPECT_FALSE(batch.fill(rx).has_value());  // three of the five records left: the limit
  EXPECT_EQ(handed_out(batch), (std::vector<std::string>{"b:2", "a:2", "a:3"}));
  EXPECT_FALSE(batch.fill(rx).has_value());
  EXPECT_EQ(handed_out(batch), (std::vector<std::string>{"b:3", "c:1"}));
}

TEST(WriteBatch, AWriteThatFailsDropsTheRestOfTheBatch) {
  auto [tx, rx] = make_channel<WriterMsg>(16);
  queue(tx, {"a:1", "b:1", "a:2"});
  WriteBatch batch(16);
  (void)batch.fill(rx);
  int calls = 0;
  EXPECT_FALSE(batch.drain_by_file([&](std::string_view, std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(batch.empty());
  queue(tx, {"c:1"});
  (void)batch.fill(rx);
  EXPECT_EQ(handed_out(batch), (std::vector<std::string>{"c:1"}));
}

}  // namespace
}  // namespace velk::logger
