#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logger/channel.hpp"
#include "logger/writer_msg.hpp"

namespace velk::logger {

// Records taken off the queue in one go and handed out file by file.
//
// With more files in use than may stay open, records in queue order would close and reopen a
// file for nearly every record. Taken as a batch, each file's records are written as one run:
// one open per file per batch. Each file still gets its records in queue order, and the files
// come in the order of their last record in the batch, so the recency order of the open files
// afterwards is the one that record-by-record handling would have left.
class WriteBatch {
 public:
  // At most `limit` records per batch (at least one).
  explicit WriteBatch(std::size_t limit);

  // Moves queued Write messages in, without waiting, until the queue is empty, the batch is full
  // or another kind of message comes; that message is returned and stays out of the batch.
  std::optional<WriterMsg> fill(Receiver<WriterMsg>& receiver);

  [[nodiscard]] bool empty() const { return messages_.empty(); }

  // Calls `write(path, line)` for every record, file by file as above, and empties the batch.
  // Stops early, dropping the rest, when `write` returns false.
  template <typename Write>
  bool drain_by_file(Write&& write);

 private:
  struct Run {
    std::uint32_t first;  // index of the file's first record
    std::uint32_t last;   // index of its last record
  };
  static constexpr std::uint32_t kEnd = UINT32_MAX;

  // Links the record just moved in to its file's run of records.
  void index_last();
  void order_runs();
  void clear();

  std::size_t limit_;
  std::vector<WriterMsg> messages_;  // reserved up front: paths inside stay put while indexed
  std::vector<std::uint32_t> next_;  // the index of the same file's next record, or kEnd
  std::vector<Run> runs_;
  std::unordered_map<std::string_view, std::uint32_t> run_of_path_;
};

template <typename Write>
bool WriteBatch::drain_by_file(Write&& write) {
  order_runs();
  for (const Run& run : runs_) {
    for (std::uint32_t i = run.first; i != kEnd; i = next_[i]) {
      const WriteMsg& record = *messages_[i].write();
      if (!write(record.path(), record.line())) {
        clear();
        return false;
      }
    }
  }
  clear();
  return true;
}

}  // namespace velk::logger
