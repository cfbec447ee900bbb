#pragma once

#include <future>
#include <string>
#include <string_view>
#include <variant>

namespace velk::logger {

// Append `line` to the file at `path`. Path and line share one buffer, so a record costs one
// allocation on the logging thread and one release on the writer thread.
class WriteMsg {
 public:
  WriteMsg(std::string_view path, std::string_view line) : bytes_(path), path_size_(path.size()) {
    bytes_.append(line);
  }
  // Takes a buffer that holds the path followed directly by the line.
  WriteMsg(std::string path_then_line, std::size_t path_size)
      : bytes_(std::move(path_then_line)), path_size_(path_size) {}

  [[nodiscard]] std::string_view path() const { return std::string_view(bytes_).substr(0, path_size_); }
  [[nodiscard]] std::string_view line() const { return std::string_view(bytes_).substr(path_size_); }

 private:
  std::string bytes_;
  std::size_t path_size_;
};

struct FlushMsg {};  // write every buffer out now

struct ShutdownMsg {
  std::promise<void> ack;  // set once the writer has drained and written everything out
};

using WriterMsg = std::variant<WriteMsg, FlushMsg, ShutdownMsg>;

}  // namespace velk::logger
