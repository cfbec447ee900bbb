/*
 * Collects appended bytes in memory and passes them to the file in larger writes. append, sync and
 * the destructor all empty the buffer through flush, which keeps the unwritten bytes at its front
 * and their count in used_. The object owns the descriptor until it is destroyed.
 */
#include "logger/buffered_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text_io/write_all.hpp"

namespace velk::logger {

std::unique_ptr<BufferedFile> BufferedFile::open_append(const char* path, std::size_t buffer_size,
                                                        std::error_code& error) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  struct stat info {};
  // A failed fstat only makes the size 0; the open still succeeds.
  const std::size_t size = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  error.clear();
  return std::unique_ptr<BufferedFile>(new BufferedFile(fd, buffer_size, size));
}

BufferedFile::BufferedFile(int fd, std::size_t buffer_size, std::size_t initial_size)
    : fd_(fd),
      capacity_(buffer_size),
      buffer_(buffer_size > 0 ? new char[buffer_size] : nullptr),
      initial_size_(initial_size) {}

BufferedFile::~BufferedFile() {
  (void)flush();
  ::close(fd_);
}

bool BufferedFile::removed() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

std::string BufferedFile::take_buffered() {
  std::string bytes(buffer_.get(), used_);
  used_ = 0;
  return bytes;
}

std::error_code BufferedFile::flush() {
  if (used_ == 0) return {};
  const auto [written, error] = text_io::write_all(fd_, {buffer_.get(), used_});
  // Keep what did not go out at the front of the buffer for the next attempt.
  if (written > 0 && written < used_) std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
  // If 60 of 100 bytes went out, used_ becomes 40, even when an error is returned.
  used_ -= written;
  return error;
}

std::error_code BufferedFile::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - used_) {
    if (const auto error = flush()) return error;
  }
  // The buffer is empty whenever this branch is taken, so a direct write cannot overtake older
  // bytes. With capacity 0 everything goes this way and the null buffer is never copied into.
  if (bytes.size() >= capacity_) {
    return text_io::write_all(fd_, bytes).error;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::error_code BufferedFile::sync() {
  const std::error_code error = flush();
  // Runs even after a failed flush, to commit what did get out; an fsync error takes precedence
  // over the flush error.
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return {errno, std::generic_category()};
  }
  return error;
}

}  // namespace velk::logger
