#include "host/idle_memory.hpp"

#include <malloc.h>

namespace velk::host {

void IdleMemoryRelease::connection_opened() { open_.fetch_add(1, std::memory_order_relaxed); }

void IdleMemoryRelease::connection_closed() {
  if (open_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t last = last_trim_.load(std::memory_order_relaxed);
  if (last != 0 && now - last < min_interval_.count()) return;
  // One thread wins the slot; a connection opened meanwhile only makes the trim less complete.
  if (!last_trim_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  ::malloc_trim(0);
}

}  // namespace velk::host
