#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>

namespace velk::logger {

// Append `line` to the file at `path`. Path and line are stored back to back inside the message
// when they fit, so a typical record lives entirely in its queue slot: no allocation on the
// logging thread and no release on the writer thread. Longer records go to the heap.
class WriteMsg {
 public:
  // Room for the path and line of a typical record; sized so that a queue slot holding the
  // message fills four cache lines (64 bytes each).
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
  std::size_t size_;              // path and line together
  std::unique_ptr<char[]> heap_;  // NOLINT(modernize-avoid-c-arrays): only for records past kInlineBytes
  char inline_[kInlineBytes];     // NOLINT(modernize-avoid-c-arrays): only the first size_ bytes are set
};

struct ShutdownMsg {
  std::promise<void> ack;  // set once the writer has drained and written everything out
};

// One message on the writer's queue: a Write or a Shutdown. Its kind comes first, so the writer
// learns what a queue slot holds from the cache line that also starts the record.
class WriterMsg {
 public:
  WriterMsg(WriteMsg write) noexcept;        // NOLINT(google-explicit-constructor): each kind is a message
  WriterMsg(ShutdownMsg shutdown) noexcept;  // NOLINT(google-explicit-constructor)
  // A Write, built right here from its path and line.
  WriterMsg(std::string_view path, std::string_view line);
  WriterMsg(WriterMsg&& other) noexcept;
  WriterMsg& operator=(WriterMsg&& other) = delete;
  WriterMsg(const WriterMsg&) = delete;
  WriterMsg& operator=(const WriterMsg&) = delete;
  ~WriterMsg();

  // The message as each kind; null (false) when it is another kind.
  [[nodiscard]] const WriteMsg* write() const { return kind_ == Kind::Write ? &write_ : nullptr; }
  [[nodiscard]] ShutdownMsg* shutdown() { return kind_ == Kind::Shutdown ? &shutdown_ : nullptr; }

 private:
  enum class Kind : std::uint8_t { Write, Shutdown };
  Kind kind_;
  union {  // the member that kind_ names is the live one
    WriteMsg write_;
    ShutdownMsg shutdown_;
  };
};

}  // namespace velk::logger
