#pragma once

#include <cstdint>
#include <list>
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
  std::error_code write_record(std::string_view path, std::string_view line);
  struct WriteOut {
    std::error_code error;  // the first error met
    std::size_t bytes = 0;  // bytes that reached the system
  };
  // Writes every buffer out to the system; files stay open. A file removed from under the writer
  // (its directory deleted, say) is created again and its buffered lines go to the new file;
  // that counts as a "no such file" error, since lines written out since the removal are lost.
  WriteOut flush_all();
  // Writes every buffer out and commits every file to storage; errors are ignored.
  void fsync_all();

  [[nodiscard]] std::size_t open_files() const { return files_.size(); }
  [[nodiscard]] bool is_open(std::string_view path) const { return files_.find(path) != files_.end(); }

 private:
  using Lru = std::list<std::string>;
  struct OpenFile {
    std::unique_ptr<BufferedFile> file;
    std::uint64_t size;  // length when opened plus every byte accepted since
    Lru::iterator lru_entry;
  };

  // Paths are looked up as string_views, so a record's path needs no copy.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // Marks an open file as the most recently used: its entry moves to the front of `lru_` in
  // constant time, whatever the number of open files.
  void touch(OpenFile& file);
  OpenFile* open(std::string_view path, std::error_code& error);
  void close(std::string_view path);  // writes the buffer out (ignoring errors) and closes
  std::error_code rotate(std::string_view path);

  LoggerConfig config_;
  Lru lru_;  // paths of the open files, most recently used at the front
  std::unordered_map<std::string, OpenFile, Hash, std::equal_to<>> files_;
  // The open file of lru_.front(), so a run of records for one file skips the lookup.
  OpenFile* front_file_ = nullptr;
};

// Body of the writer thread: handles messages until a Shutdown (after draining) or until the
// queue is closed, or at once if standard error cannot be written to report a failed record.
void run_writer(Receiver<WriterMsg>& receiver, const LoggerConfig& config);

}  // namespace velk::logger
