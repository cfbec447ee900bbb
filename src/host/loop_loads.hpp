#pragma once
#include <atomic>
#include <cstddef>
#include <vector>

namespace velk::host {

// The open connections of each event loop, for placing the next one: on the loop with the
// fewest, so that connections that stay (a proxy's kept-alive ones) are spread over every core.
// Updated by every loop as its connections end; safe to use from every thread.
class LoopLoads {
 public:
  explicit LoopLoads(std::size_t loops) : open_(loops) {}

  // `self` when it holds no more connections than any other loop (the connection is then served
  // where it was accepted, with no hand-off), else the loop with the fewest.
  [[nodiscard]] std::size_t least_loaded(std::size_t self) const {
    std::size_t best = self;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].load(std::memory_order_relaxed) < open_[best].load(std::memory_order_relaxed)) best = i;
    }
    return best;
  }

  void opened(std::size_t loop) { open_[loop].fetch_add(1, std::memory_order_relaxed); }
  void closed(std::size_t loop) { open_[loop].fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::vector<std::atomic<std::size_t>> open_;  // sized once: atomics cannot move
};

}  // namespace velk::host
