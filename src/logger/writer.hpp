#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "logger/buffered_file.hpp"
#include "logger/channel.hpp"
#include "logger/config.hpp"
#include "logger/writer_msg.hpp"

namespace velk::logger {

// `path` with "." and the generation number appended to its final name: a.log -> a.log.3.
std::string rotated_path(const std::string& path, std::uint64_t generation);

// Everything the writer thread owns: the open files behind their write buffers and their
// recency order. Destruction writes every buffer out and closes every file.
class WriterState {
 public:
  explicit WriterState(LoggerConfig config);

  // Appends one line to the file at `path`, opening (and creating) it first if needed, and
  // rotates the file once it reaches the size limit.
  std::error_code write_record(const std::string& path, std::string_view line);
  // Writes every buffer out to the system; errors are ignored and files stay open.
  void flush_all();
  // Writes every buffer out and commits every file to storage; errors are ignored.
  void fsync_all();
  // Marks `path` as the most recently used open file.
  void touch(const std::string& path);

  [[nodiscard]] std::size_t open_files() const { return files_.size(); }
  [[nodiscard]] bool is_open(const std::string& path) const { return files_.contains(path); }

 private:
  struct OpenFile {
    std::unique_ptr<BufferedFile> file;
    std::uint64_t size;  // length when opened plus every byte accepted since
  };

  OpenFile* open(const std::string& path, std::error_code& error);
  void close(const std::string& path);  // writes the buffer out (ignoring errors) and closes
  std::error_code rotate(const std::string& path);

  LoggerConfig config_;
  std::deque<std::string> lru_;  // most recently used at the front
  std::unordered_map<std::string, OpenFile> files_;
};

// Body of the writer thread: handles messages until a Shutdown (after draining) or until the
// queue is closed, or at once if standard error cannot be written to report a failed record.
void run_writer(Receiver<WriterMsg>& receiver, const LoggerConfig& config);

}  // namespace velk::logger
