#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace velk::logger {

// Bounded first-in, first-out queue with any number of sending ends and one receiving end.
//
// Sending never takes a lock: a sender claims a slot of a fixed ring with one compare-and-swap
// and publishes it with a sequence number (the classic bounded ring of per-slot sequence
// counters), so a producer preempted mid-send delays nobody but the receiver. Locks are only
// taken to put the receiver or a blocked sender to sleep and to wake them. A sender can build its
// value right in its slot.
//
// Close semantics: the receiver sees the queue as closed once it is empty and every `Sender`
// has been released; senders fail once the `Receiver` has been released, and anything still
// queued then is discarded.

enum class SendStatus { Sent, Full, Disconnected };

namespace detail {

template <typename T>
class ChannelCore {
 public:
  explicit ChannelCore(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)),  // a queue without room could never deliver
        wake_batch_(std::clamp<std::size_t>(capacity_ / 4, 1, kMaxWakeBatch)),
        nap_(nap_for(capacity_)),
        block_(capacity_ <= kMaxCells ? std::calloc(capacity_ * sizeof(Cell) + alignof(Cell), 1) : nullptr) {
    if (!block_) throw std::bad_alloc();
    void* aligned = block_.get();
    std::size_t space = capacity_ * sizeof(Cell) + alignof(Cell);
    cells_ = static_cast<Cell*>(std::align(alignof(Cell), capacity_ * sizeof(Cell), aligned, space));
  }
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;
  ~ChannelCore() {
    while (try_pop()) {
    }
  }

  // Builds a T from `args` in the next free slot. The arguments are used (and an rvalue moved
  // from) only when the value is sent. Building must not throw: the slot is claimed by then.
  template <typename... Args>
  SendStatus try_emplace(Args&&... args) {
    if (!receiver_alive_.load(std::memory_order_acquire)) return SendStatus::Disconnected;
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    std::size_t index = 0;
    while (true) {
      index = pos % capacity_;
      const std::size_t seq = load_seq(index, std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(free_mark(pos));
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return SendStatus::Full;  // the slot still holds a value from one lap ago
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
    construct(index, std::forward<Args>(args)...);
    store_seq(index, full_mark(pos), std::memory_order_release);
    after_publish();
    return SendStatus::Sent;
  }

  // The same, waiting for room while the queue is full.
  template <typename... Args>
  SendStatus emplace_waiting(Args&&... args) {
    while (true) {
      // Forwarding again is safe: nothing is moved from unless the value was sent.
      const SendStatus status = try_emplace(std::forward<Args>(args)...);
      if (status != SendStatus::Full) return status;
      std::unique_lock lock(mutex_);
      blocked_senders_.fetch_add(1, std::memory_order_seq_cst);
      not_full_.wait(lock, [&] { return has_room() || !receiver_alive_.load(std::memory_order_seq_cst); });
      blocked_senders_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // Receiver side; only the single receiver calls these.

  // The value is moved out before its slot is freed, so a value being handled no longer takes
  // room in the queue.
  std::optional<T> try_pop() {
    std::optional<T> value;
    try_take([&value](T&& taken) noexcept { value.emplace(std::move(taken)); });
    return value;
  }

  // Hands the next value to `take`, as an rvalue to move from where the receiver keeps it, then
  // frees its slot; false when the queue is empty. `take` must not throw.
  template <typename Take>
  bool try_take(Take&& take) {
    const std::size_t index = head_ % capacity_;
    if (load_seq(index, std::memory_order_acquire) != full_mark(head_)) return false;
    T* stored = std::launder(reinterpret_cast<T*>(cells_[index].storage.data()));
    take(std::move(*stored));
    stored->~T();
    store_seq(index, free_mark(head_ + capacity_), std::memory_order_release);
    ++head_;
    // Blocked senders are looked for once a batch of values has left since the last look, or
    // when the queue is empty (the receiver may be about to sleep), not after every value: the
    // fence and a wake-up call per value would cost more than the value itself. A sender that
    // blocks on a full queue is thus woken within a batch of values.
    if (head_ - last_look_ >= wake_batch_ || !ready()) {
      last_look_ = head_;
      // Pairs with the fence in emplace_waiting's registration: either we see the blocked
      // sender, or it sees the room we just made.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (blocked_senders_.load(std::memory_order_relaxed) > 0) {
        { const std::lock_guard lock(mutex_); }
        not_full_.notify_all();
      }
    }
    return true;
  }

  // Waits until a value is ready (true), or until `deadline` passes or the queue is closed
  // (false).
  template <typename Clock, typename Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    if (ready()) return true;
    // While values keep coming the next one is moments away: a short nap, without asking to be
    // woken, lets a batch gather and spares the senders a wake-up call each. A nap that finds
    // nothing ends the stream, and the receiver sleeps until a sender wakes it.
    if (streaming_ && nap_.count() > 0) {
      const auto nap_end = Clock::now() + nap_;
      if (nap_end < deadline) {
        std::this_thread::sleep_until(nap_end);
      } else {
        std::this_thread::sleep_until(deadline);
      }
      if (ready()) return true;
    }
    streaming_ = false;
    while (true) {
      std::unique_lock lock(mutex_);
      receiver_sleeping_.store(true, std::memory_order_relaxed);
      // Pairs with the fence in after_publish: either we see the new value, or the sender sees
      // us sleeping and wakes us.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (ready() || senders_.load(std::memory_order_acquire) == 0) {
        receiver_sleeping_.store(false, std::memory_order_relaxed);
        return streaming_ = ready();
      }
      const bool woken = not_empty_.wait_until(
          lock, deadline, [&] { return !receiver_sleeping_.load(std::memory_order_relaxed); });
      receiver_sleeping_.store(false, std::memory_order_relaxed);
      if (!woken) return streaming_ = ready();  // the deadline passed
    }
  }

  [[nodiscard]] bool closed() const { return senders_.load(std::memory_order_acquire) == 0 && !ready(); }

  void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }

  void release_sender() {
    if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last sender is gone: a sleeping receiver must learn that the queue may now be closed.
    {
      const std::lock_guard lock(mutex_);
      receiver_sleeping_.store(false, std::memory_order_relaxed);
    }
    not_empty_.notify_one();
  }

  void release_receiver() {
    receiver_alive_.store(false, std::memory_order_seq_cst);
    { const std::lock_guard lock(mutex_); }
    not_full_.notify_all();
    discard_all();
  }

 private:
  template <typename... Args>
  void construct(std::size_t index, Args&&... args) noexcept {
    ::new (static_cast<void*>(cells_[index].storage.data())) T(std::forward<Args>(args)...);
  }

  // A nap must not let a sender at full speed (one value per 10 ns) fill the queue; below
  // 20 us it is not worth a timer.
  static std::chrono::nanoseconds nap_for(std::size_t capacity) {
    const auto nap = std::chrono::nanoseconds(10) * std::min<std::size_t>(capacity, 1U << 20);
    if (nap < std::chrono::microseconds(20)) return std::chrono::nanoseconds(0);
    return std::min<std::chrono::nanoseconds>(nap, std::chrono::microseconds(200));
  }

  // A slot's sequence number says whose turn it is: free_mark(pos) when it is free for the value
  // at position pos, full_mark(pos) once that value is published. Doubling keeps the two apart
  // even for a queue of capacity 1, where the next lap's position is pos + 1.
  static constexpr std::size_t free_mark(std::size_t pos) { return 2 * pos; }
  static constexpr std::size_t full_mark(std::size_t pos) { return 2 * pos + 1; }

  // Cells live in zero-filled memory that the system backs only as it is first written, so a
  // large, mostly idle queue costs little resident memory. A cell's sequence number is stored
  // relative to its first free mark, which makes all-zero bytes the valid initial state; it is
  // only accessed atomically, through atomic_ref.
  struct alignas(64) Cell {  // slots never share a cache line
    std::size_t seq;
    alignas(T) std::array<unsigned char, sizeof(T)> storage;  // holds a T while published
  };

  [[nodiscard]] std::size_t load_seq(std::size_t index, std::memory_order order) const {
    return std::atomic_ref<std::size_t>(cells_[index].seq).load(order) + free_mark(index);
  }
  void store_seq(std::size_t index, std::size_t seq, std::memory_order order) {
    std::atomic_ref<std::size_t>(cells_[index].seq).store(seq - free_mark(index), order);
  }

  [[nodiscard]] bool ready() const {
    return load_seq(head_ % capacity_, std::memory_order_acquire) == full_mark(head_);
  }

  [[nodiscard]] bool has_room() const {
    const std::size_t pos = tail_.load(std::memory_order_relaxed);
    return load_seq(pos % capacity_, std::memory_order_acquire) == free_mark(pos);
  }

  void after_publish() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Only one sender pays for the wake-up: the first to clear the flag.
    if (receiver_sleeping_.load(std::memory_order_relaxed) &&
        receiver_sleeping_.exchange(false, std::memory_order_relaxed)) {
      { const std::lock_guard lock(mutex_); }
      not_empty_.notify_one();
    }
    // The receiver left while we were sending: nobody will ever take the value.
    if (!receiver_alive_.load(std::memory_order_relaxed)) discard_all();
  }

  // Drops everything queued once the receiver is gone. Several senders may race here, so the
  // receiver-side cursor is guarded by its own lock from then on.
  void discard_all() {
    const std::lock_guard lock(discard_mutex_);
    while (try_pop()) {
    }
  }

  static constexpr std::size_t kMaxWakeBatch = 1024;
  // Larger queues cannot even be addressed; refused before asking the allocator.
  static constexpr std::size_t kMaxCells = (PTRDIFF_MAX - alignof(Cell)) / sizeof(Cell);

  const std::size_t capacity_;
  const std::size_t wake_batch_;
  const std::chrono::nanoseconds nap_;
  struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
  };
  std::unique_ptr<void, FreeBlock> block_;  // calloc'd: aligned by hand to keep its lazy zero pages
  Cell* cells_ = nullptr;                   // the first aligned cell inside block_
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::size_t head_ = 0;
  std::size_t last_look_ = 0;  // head_ when the receiver last looked for blocked senders
  bool streaming_ = false;     // the last wait ended with a value
  alignas(64) std::atomic<std::size_t> senders_{0};
  std::atomic<bool> receiver_alive_{true};
  std::atomic<bool> receiver_sleeping_{false};
  std::atomic<std::size_t> blocked_senders_{0};
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::mutex discard_mutex_;
};

}  // namespace detail

// A sending end. Copies are further sending ends; the queue closes for the receiver when the
// last one is released.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    core_->add_sender();
  }
  Sender(const Sender& other) : core_(other.core_) { core_->add_sender(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (core_) core_->release_sender();
  }

  // Sends the value built from `args` (right in its queue slot; building must not throw) unless
  // the queue is full or the receiver is gone. An rvalue argument is moved from only when sent.
  template <typename... Args>
  SendStatus try_send(Args&&... args) const {
    return core_->try_emplace(std::forward<Args>(args)...);
  }
  // The same, waiting for room; fails only when the receiver is gone.
  template <typename... Args>
  SendStatus send(Args&&... args) const {
    return core_->emplace_waiting(std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// The single receiving end. Releasing it makes every later send fail.
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) = delete;
  ~Receiver() {
    if (core_) core_->release_receiver();
  }

  // The next value, or nothing when the queue is empty.
  std::optional<T> try_recv() { return core_->try_pop(); }
  // Hands the next value to `take` (as an rvalue) without an intermediate copy; false when the
  // queue is empty. `take` must not throw.
  template <typename Take>
  bool try_recv_with(Take&& take) {
    return core_->try_take(std::forward<Take>(take));
  }

  // Waits until a value is ready (true), or until `deadline` passes or the queue is closed
  // (false; tell the two apart with `closed()`).
  template <typename Clock, typename Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    return core_->wait_until(deadline);
  }

  // Empty and every sender released: nothing can arrive any more.
  [[nodiscard]] bool closed() const { return core_->closed(); }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A queue with room for `capacity` values (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velk::logger
