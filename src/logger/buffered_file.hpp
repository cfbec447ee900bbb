#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velk::logger {

// A file opened for appending behind a fixed-size write buffer. Bytes that could not be
// written out stay buffered and are tried again by the next write-out, so a passing error loses
// nothing already accepted. Destruction writes the buffer out (ignoring errors) and closes.
class BufferedFile {
 public:
  // Opens (creating with mode 0666 before umask) `path` for appending.
  static std::unique_ptr<BufferedFile> open_append(const char* path, std::size_t buffer_size,
                                                   std::error_code& error);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  // Length of the file on disk when it was opened, 0 if it could not be read.
  [[nodiscard]] std::size_t initial_size() const { return initial_size_; }
  [[nodiscard]] std::size_t buffered() const { return used_; }
  // Whether the file has been removed from the file system since it was opened (no name links
  // to it any more): whatever is written to it is lost.
  [[nodiscard]] bool removed() const;
  // Hands over the bytes not yet written out and empties the buffer.
  std::string take_buffered();

  // Appends `bytes`. When they do not fit, the buffer is written out first (on failure nothing
  // of `bytes` is taken); bytes as large as the whole buffer go straight to the file.
  std::error_code append(std::string_view bytes);
  std::error_code flush();
  // Writes the buffer out and commits the file to storage.
  std::error_code sync();

 private:
  BufferedFile(int fd, std::size_t buffer_size, std::size_t initial_size);

  int fd_;
  std::size_t capacity_;
  // Left uninitialised on purpose: its pages are only touched as lines are written.
  std::unique_ptr<char[]> buffer_;  // NOLINT(modernize-avoid-c-arrays)
  std::size_t used_ = 0;
  std::size_t initial_size_;
};

}  // namespace velk::logger
