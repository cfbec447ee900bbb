#include "logger/write_batch.hpp"

#include <algorithm>

namespace velk::logger {

WriteBatch::WriteBatch(std::size_t limit) : limit_(std::clamp<std::size_t>(limit, 1, kEnd - 1)) {
  messages_.reserve(limit_);
  next_.reserve(limit_);
}

std::optional<WriterMsg> WriteBatch::fill(Receiver<WriterMsg>& receiver) {
  std::optional<WriterMsg> other;
  // Records go from their queue slot straight into the batch; the room reserved up front means
  // no allocation (and so no throw) while a slot is being emptied.
  const auto take = [this, &other](WriterMsg&& msg) noexcept {
    if (msg.write()) {
      messages_.push_back(std::move(msg));
    } else {
      other.emplace(std::move(msg));
    }
  };
  while (messages_.size() < limit_ && receiver.try_recv_with(take)) {
    if (other) return other;
    index_last();
  }
  return std::nullopt;
}

void WriteBatch::index_last() {
  const auto index = static_cast<std::uint32_t>(messages_.size() - 1);
  next_.push_back(kEnd);
  const std::string_view path = messages_.back().write()->path();
  // A run of records for one file, the common case, needs no lookup.
  if (!runs_.empty() && messages_[runs_.back().last].write()->path() == path) {
    Run& run = runs_.back();
    next_[run.last] = index;
    run.last = index;
    return;
  }
  const auto [it, added] = run_of_path_.try_emplace(path, static_cast<std::uint32_t>(runs_.size()));
  if (added) {
    runs_.push_back({index, index});
    return;
  }
  Run& run = runs_[it->second];
  next_[run.last] = index;
  run.last = index;
}

void WriteBatch::order_runs() {
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.last < b.last; });
}

void WriteBatch::clear() {
  messages_.clear();
  next_.clear();
  runs_.clear();
  run_of_path_.clear();
}

}  // namespace velk::logger
