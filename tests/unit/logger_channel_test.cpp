// The bounded queue between the sink and the writer: order, room, and close semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logger/channel.hpp"

namespace velk::logger {
namespace {

using namespace std::chrono_literals;

// Far longer than these tests need, so a value that never arrives ends in a failed comparison and
// not in an endless wait.
auto far_deadline() { return std::chrono::steady_clock::now() + 30s; }

// The next value, waiting until `deadline`, as the writer takes it; nothing when the deadline
// passed or the queue is closed.
template <typename T>
std::optional<T> recv_until(Receiver<T>& rx, std::chrono::steady_clock::time_point deadline) {
  // Timeout and closure give the same empty result here; a caller that must tell them apart asks
  // `rx.closed()` afterwards.
  if (!rx.wait_until(deadline)) return std::nullopt;
  return rx.try_recv();
}

TEST(Channel, FirstInFirstOutWithinCapacity) {
  auto [tx, rx] = make_channel<std::string>(3);
  for (std::string v : {"1", "2", "3"}) ASSERT_EQ(tx.try_send(v), SendStatus::Sent);
  std::string extra = "4";
  EXPECT_EQ(tx.try_send(std::move(extra)), SendStatus::Full);
  EXPECT_EQ(extra, "4");  // a refused value is not moved from
  EXPECT_EQ(rx.try_recv(), "1");
  EXPECT_EQ(tx.try_send(std::move(extra)), SendStatus::Sent);  // room again, across the ring's wrap
  EXPECT_EQ(rx.try_recv(), "2");
  EXPECT_EQ(rx.try_recv(), "3");
  EXPECT_EQ(recv_until(rx, far_deadline()), "4");
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.closed());
}

TEST(Channel, DeadlinePassesWhileSendersRemain) {
  auto [tx, rx] = make_channel<int>(4);
  // `tx` is still in scope, so the empty result can only come from the deadline.
  EXPECT_EQ(recv_until(rx, std::chrono::steady_clock::now() + 20ms), std::nullopt);
  EXPECT_FALSE(rx.closed());
}

TEST(Channel, ClosedForTheReceiverOnceEmptyAndEverySenderReleased) {
  auto [tx, rx] = make_channel<int>(4);
  // Held in an optional so that this second sender can be destroyed at a chosen point.
  std::optional<Sender<int>> copy(tx);
  int v = 7;
  ASSERT_EQ(copy->try_send(v), SendStatus::Sent);
  { auto released = std::move(tx); }
  copy.reset();  // no sender left, one value still queued
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(recv_until(rx, far_deadline()), 7);
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(recv_until(rx, far_deadline()), std::nullopt);  // returns at once, not at the deadline
}

TEST(Channel, ReleasingTheLastSenderWakesAWaitingReceiver) {
  auto [tx, rx] = make_channel<int>(4);
  std::optional<Sender<int>> last(std::move(tx));
  std::thread releaser([&] {
    // Gives the receiver time to start waiting, so that the release has to wake it.
    std::this_thread::sleep_for(20ms);
    last.reset();
  });
  EXPECT_EQ(recv_until(rx, far_deadline()), std::nullopt);
  EXPECT_TRUE(rx.closed());
  releaser.join();
}

TEST(Channel, SendsFailOnceTheReceiverIsGoneAndQueuedValuesAreDropped) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
  auto value = std::make_shared<int>(1);
  auto queued = value;
  ASSERT_EQ(tx.try_send(std::move(queued)), SendStatus::Sent);
  // One reference is `value`, the other is the one moved into the queue.
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(value.use_count(), 1);  // the queued copy was released with the receiver
  auto again = value;
  EXPECT_EQ(tx.try_send(std::move(again)), SendStatus::Disconnected);
  // `again` can be offered a second time because the refused `try_send` above left it untouched.
  EXPECT_EQ(tx.send(std::move(again)), SendStatus::Disconnected);
  EXPECT_EQ(again, value);
}

// Runs `send` on a thread of its own and reports, a while after it began, whether it has
// returned; a send that waits has not.
class SenderThread {
 public:
  template <typename Send>
  explicit SenderThread(Send send)
      : thread_([this, send] {
          started_ = true;
          send();
          returned_ = true;
        }) {}
  // Joins, so the send must be able to return by the time the object goes out of scope; each test
  // makes room or drops the receiver before that.
  ~SenderThread() { thread_.join(); }
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;

  // Waits for the thread to start before counting the 20 ms, so a slowly scheduled thread is not
  // mistaken for a waiting send.
  bool returned_after_a_while() const {
    while (!started_) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    return returned_;
  }

 private:
  // Both flags are declared before `thread_` because members are initialised in that order and the
  // new thread writes to them at once.
  std::atomic<bool> started_{false};
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

TEST(Channel, BlockingSendWaitsForRoomOrForTheReceiverToGo) {
  {
    auto [tx, rx] = make_channel<int>(1);
    int first = 1;
    ASSERT_EQ(tx.try_send(first), SendStatus::Sent);
    // The init capture gives the lambda an ordinary reference, since C++17 does not let a lambda
    // capture a structured binding directly.
    SenderThread sender([&tx = tx] {
      int second = 2;
      EXPECT_EQ(tx.send(second), SendStatus::Sent);
    });
    EXPECT_FALSE(sender.returned_after_a_while()) << "a send into a full queue waits for room";
    // Taking 1 frees the only slot, which lets the waiting send put 2 in it for the next receive.
    EXPECT_EQ(recv_until(rx, far_deadline()), 1);
    EXPECT_EQ(recv_until(rx, far_deadline()), 2);
  }
  {
    auto [tx, rx] = make_channel<int>(1);
    int first = 1;
    ASSERT_EQ(tx.try_send(first), SendStatus::Sent);
    std::optional<Receiver<int>> receiver(std::move(rx));
    SenderThread sender([&tx = tx] {
      int second = 2;
      EXPECT_EQ(tx.send(second), SendStatus::Disconnected);
    });
    EXPECT_FALSE(sender.returned_after_a_while()) << "a send into a full queue waits for the receiver";
    // Has to happen before the block ends: `sender` is destroyed before `receiver`, and its join
    // would otherwise wait for a send that nothing releases.
    receiver.reset();
  }
}

TEST(Channel, ManyProducersKeepTheirOwnOrderAndLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  // With 64 places for 80000 values, the producers can run into a full queue again and again.
  auto [tx, rx] = make_channel<std::pair<int, int>>(64);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer owns a copy of the sender, so the queue closes only after the last producer
    // has finished and the original has been released.
    producers.emplace_back([p, tx = tx]() {
      for (int i = 0; i < kEach; ++i) {
        std::pair<int, int> v{p, i};
        ASSERT_EQ(tx.send(v), SendStatus::Sent);
      }
    });
  }
  { auto released = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (auto v = recv_until(rx, far_deadline())) {
    // Values of different producers may interleave freely; `next` holds, per producer, the number
    // that must come next.
    ASSERT_EQ(v->second, next[v->first]) << "producer " << v->first;
    ++next[v->first];
    ++received;
  }
  // Shows that the loop ended because the queue closed and not because a deadline passed.
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(received, kProducers * kEach);
  for (auto& t : producers) t.join();
}

}  // namespace
}  // namespace velk::logger
