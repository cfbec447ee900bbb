#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velk::host {

// Counts open connections and, when the last one closes, hands the heap's free pages back to the
// system. The allocator keeps memory freed by a burst of connections for reuse, so without this
// the process would stay at its peak size for good after the load is gone. Trimming walks the
// whole heap, so it runs at most once per `min_interval`; a skipped idle moment is made up at the
// next one. Safe to call from every thread of the pool.
class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(std::chrono::steady_clock::duration min_interval = std::chrono::seconds(1))
      : min_interval_(min_interval) {}

  void connection_opened();
  void connection_closed();

 private:
  std::chrono::steady_clock::duration min_interval_;
  std::atomic<std::size_t> open_{0};
  // steady_clock time of the last trim, in its own ticks; the epoch means "never".
  std::atomic<std::int64_t> last_trim_{0};
};

}  // namespace velk::host
