#include "logger/writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "logger/failure_reports.hpp"
#include "logger/write_batch.hpp"

namespace velk::logger {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;  // follows symbolic links
}

// Writes every buffer out; a failure is reported like a record's. False when the report cannot
// be written.
bool flush_or_report(WriterState& state, FailureReports& reports, std::string_view prefix) {
  const auto out = state.flush_all();
  if (out.error) return reports.report(prefix, out.error);
  if (out.bytes > 0) reports.recovered();
  return true;
}

// A zero interval would make the writer spin; a huge one would overflow the deadline.
std::chrono::milliseconds idle_interval(std::uint64_t flush_interval_ms) {
  constexpr std::uint64_t kLongest = 24ULL * 3600 * 1000;
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(flush_interval_ms, 1, kLongest));
}

// Records queued at once are written file by file (see WriteBatch): enough of them that a file
// churned out of the open set gets many lines per reopening. A batch is held beside the queue, so
// it is kept to a quarter of the queue's capacity: the records held stay within a small multiple of
// the configured bound, and a small queue still sees its writer take one record at a time.
std::size_t batch_records(std::uint64_t channel_capacity) {
  constexpr std::uint64_t kMostRecords = 16384;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(channel_capacity / 4, 1, kMostRecords));
}

// Writes a batch out; false when a failure could not be reported, which ends the writer.
bool write_batch(WriteBatch& batch, WriterState& state, FailureReports& reports, std::string_view prefix) {
  return batch.drain_by_file([&](std::string_view path, std::string_view line) {
    const auto error = state.write_record(path, line);
    return !error || reports.report(prefix, error);
  });
}

// After a Shutdown: handle what is already queued without waiting, write everything out, and
// acknowledge. Further Shutdowns found while draining are acknowledged at once.
void drain(Receiver<WriterMsg>& receiver, WriterState& state, WriteBatch& batch, FailureReports& reports,
           const LoggerConfig& config, std::promise<void>& first_ack) {
  constexpr std::string_view kPrefix = "velk-logger: write failed during drain: ";
  while (true) {
    std::optional<WriterMsg> other = batch.fill(receiver);
    if (batch.empty() && !other) break;
    if (!write_batch(batch, state, reports, kPrefix)) break;
    if (other) other->shutdown()->ack.set_value();
  }
  (void)flush_or_report(state, reports, kPrefix);
  if (config.fsync_on_close) state.fsync_all();
  first_ack.set_value();
}

}  // namespace

std::string rotated_path(const std::string& path, std::uint64_t generation) {
  std::string rotated = path;
  rotated.push_back('.');
  rotated.append(std::to_string(generation));
  return rotated;
}

WriterState::WriterState(LoggerConfig config) : config_(std::move(config)) {}

void WriterState::touch(OpenFile& file) {
  if (file.lru_entry != lru_.begin()) lru_.splice(lru_.begin(), lru_, file.lru_entry);
  front_file_ = &file;
}

WriterState::OpenFile* WriterState::open(std::string_view path, std::error_code& error) {
  std::string owned(path);
  // The directories are nearly always there already: they are only made (mode 0777 before the
  // umask) when opening finds one missing, which spares a look-up per opening.
  auto file = BufferedFile::open_append(owned.c_str(), config_.buffer_size, error);
  if (!file && error == std::errc::no_such_file_or_directory) {
    if (const std::filesystem::path parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
      std::filesystem::create_directories(parent, error);
      if (error) return nullptr;
    }
    file = BufferedFile::open_append(owned.c_str(), config_.buffer_size, error);
  }
  if (!file) return nullptr;
  const std::uint64_t size = file->initial_size();
  lru_.push_front(owned);
  OpenFile* opened =
      &files_.insert_or_assign(std::move(owned), OpenFile{std::move(file), size, lru_.begin()}).first->second;
  front_file_ = opened;
  // Keep at most max_open_files open (at least one); the file just opened is at the front.
  const std::size_t limit = std::max<std::uint64_t>(config_.max_open_files, 1);
  while (files_.size() > limit) close(lru_.back());
  return opened;
}

void WriterState::close(std::string_view path) {
  const auto it = files_.find(path);
  if (it == files_.end()) return;
  if (front_file_ == &it->second) front_file_ = nullptr;
  lru_.erase(it->second.lru_entry);
  files_.erase(it);  // the file's destructor writes its buffer out and closes it
}

std::error_code WriterState::write_record(std::string_view path, std::string_view line) {
  OpenFile* open_file = nullptr;
  if (front_file_ != nullptr && lru_.front() == path) {
    open_file = front_file_;  // the same file as the last record: no lookup needed
  } else if (auto it = files_.find(path); it != files_.end()) {
    open_file = &it->second;
    touch(*open_file);
  } else {
    std::error_code error;
    open_file = open(path, error);
    if (!open_file) return error;
  }
  if (const auto error = open_file->file->append(line)) return error;
  open_file->size += line.size();
  // The record that reaches the limit is part of the file that is rotated away.
  if (open_file->size >= config_.max_file_bytes) return rotate(path);
  return {};
}

std::error_code WriterState::rotate(std::string_view path_view) {
  const std::string path(path_view);  // the view may point at the lru entry closed below
  close(path);
  const std::uint64_t keep = config_.max_rotated_files;
  if (keep == 0) return {};  // no generations: the file keeps growing under its name
  (void)::unlink(rotated_path(path, keep).c_str());
  // Every existing generation moves up by one; gaps in the numbering stay gaps.
  for (std::uint64_t n = keep; n >= 2; --n) {
    const std::string older = rotated_path(path, n - 1);
    if (exists(older)) (void)::rename(older.c_str(), rotated_path(path, n).c_str());
  }
  if (exists(path) && ::rename(path.c_str(), rotated_path(path, 1).c_str()) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

WriterState::WriteOut WriterState::flush_all() {
  WriteOut result;
  std::vector<std::pair<std::string, std::string>> removed;  // path, lines not yet written out
  for (auto& [path, open_file] : files_) {
    if (open_file.file->removed()) {
      removed.emplace_back(path, open_file.file->take_buffered());
      continue;
    }
    const std::size_t pending = open_file.file->buffered();
    const auto error = open_file.file->flush();
    result.bytes += pending - open_file.file->buffered();
    if (error && !result.error) result.error = error;
  }
  for (const auto& [path, lines] : removed) {
    close(path);
    std::error_code error = write_record(path, lines);
    if (const auto it = files_.find(path); !error && it != files_.end()) error = it->second.file->flush();
    if (!result.error)
      result.error = error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return result;
}

void WriterState::fsync_all() {
  for (auto& [path, open_file] : files_) (void)open_file.file->sync();
}

void run_writer(Receiver<WriterMsg>& receiver, const LoggerConfig& config) {
  constexpr std::string_view kPrefix = "velk-logger: write failed: ";
  WriterState state(config);
  FailureReports reports;
  const auto interval = idle_interval(config.flush_interval_ms);
  WriteBatch batch(batch_records(config.channel_capacity));
  while (true) {
    std::optional<WriterMsg> shutdown = batch.fill(receiver);
    if (batch.empty() && !shutdown) {
      // The idle deadline only matters when the queue is empty, so the clock is read only then.
      if (receiver.wait_until(std::chrono::steady_clock::now() + interval)) continue;
      // Idle for a whole interval, or closed.
      if (!flush_or_report(state, reports, kPrefix)) return;
      if (!receiver.closed()) continue;
      if (config.fsync_on_close) state.fsync_all();
      return;
    }
    if (!write_batch(batch, state, reports, kPrefix)) return;
    if (shutdown) {
      drain(receiver, state, batch, reports, config, shutdown->shutdown()->ack);
      return;
    }
  }
}

}  // namespace velk::logger
