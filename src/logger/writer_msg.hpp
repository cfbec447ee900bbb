#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <string_view>
#include <variant>

namespace velk::logger {

// Append `line` to the file at `path`. Path and line are stored back to back inside the message
// when they fit, so a typical record lives entirely in its queue slot: no allocation on the
// logging thread and no release on the writer thread. Longer records go to the heap.
class WriteMsg {
 public:
  // Room for the path and line of a typical record; sized so that a queue slot holding the
  // message fills four cache lines.
  static constexpr std::size_t kInlineBytes = 216;

  // Copies path and line; allocates only when together they exceed kInlineBytes.
  WriteMsg(std::string_view path, std::string_view line);
  [[nodiscard]] static bool fits_inline(std::size_t path_and_line_bytes) {
    return path_and_line_bytes <= kInlineBytes;
  }
  WriteMsg(WriteMsg&& other) noexcept;
  WriteMsg& operator=(WriteMsg&& other) noexcept;
  WriteMsg(const WriteMsg&) = delete;
  WriteMsg& operator=(const WriteMsg&) = delete;
  ~WriteMsg() = default;

  [[nodiscard]] std::string_view path() const { return {data(), path_size_}; }
  [[nodiscard]] std::string_view line() const { return {data() + path_size_, size_ - path_size_}; }

 private:
  [[nodiscard]] const char* data() const { return heap_ ? heap_.get() : inline_; }

  std::size_t path_size_;
  std::size_t size_;                // path and line together
  std::unique_ptr<char[]> heap_;    // NOLINT(modernize-avoid-c-arrays): only for records past kInlineBytes
  char inline_[kInlineBytes];       // NOLINT(modernize-avoid-c-arrays): only the first size_ bytes are set
};

struct FlushMsg {};  // write every buffer out now

struct ShutdownMsg {
  std::promise<void> ack;  // set once the writer has drained and written everything out
};

using WriterMsg = std::variant<WriteMsg, FlushMsg, ShutdownMsg>;

}  // namespace velk::logger
