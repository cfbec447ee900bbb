#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velk::logger {

// Fixed limits of every log record; not configurable.
inline constexpr std::size_t kMaxMessageBytes = 2048;
inline constexpr std::size_t kMaxSourceParts = 3;

// What `Logger::log` does when the writer's queue is full.
enum class OverflowPolicy {
  Drop,   // discard and count the record; the caller never waits
  Block,  // wait until the queue has room
};

// The sink's configuration, fixed at construction. The defaults are the values the dashboard
// server runs with; only `log_dir` has to be filled in.
struct LoggerConfig {
  std::filesystem::path log_dir;
  std::optional<std::uint32_t> rate_limit_per_sec = 100;  // absent: no rate limiting
  std::uint64_t channel_capacity = 100000;                // queue capacity in records
  std::uint64_t flush_interval_ms = 100;                  // writer idle time before buffers go out
  std::uint64_t buffer_size = 262144;                     // write buffer per open file, bytes
  std::uint64_t max_open_files = 128;                     // at least 1 is kept open
  std::uint64_t max_file_bytes = 268435456;               // size that triggers rotation
  std::uint64_t max_rotated_files = 8;                    // generations .1 .. .N kept
  std::uint64_t rate_limit_max_sources = 4096;            // buckets tracked at one time
  std::uint32_t rate_limit_burst = 200;                   // bucket capacity; new buckets start full
  std::uint32_t rate_limit_sustained_secs = 3;            // exhaustion that leads to a block
  std::uint32_t rate_limit_block_secs = 30;               // length of a block
  bool fsync_on_close = false;                            // commit files to storage on stop
};

}  // namespace velk::logger
