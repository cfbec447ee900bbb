#include "text_io/write_all.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace velk::text_io {
namespace {

// The loop both writes share; `write_some(data, size, done)` is one system call that may take
// fewer bytes than offered, `done` being the bytes already written.
template <typename WriteSome>
WriteAllResult write_loop(std::string_view bytes, WriteSome write_some) noexcept {
  WriteAllResult result;
  while (result.written < bytes.size()) {
    const ssize_t n =
        write_some(bytes.data() + result.written, bytes.size() - result.written, result.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) {
      result.error = std::make_error_code(std::errc::io_error);
      break;
    }
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace

WriteAllResult write_all(int fd, std::string_view bytes) noexcept {
  return write_loop(bytes, [fd](const char* data, std::size_t size, std::size_t /*done*/) {
    return ::write(fd, data, size);
  });
}

WriteAllResult write_all_at(int fd, std::string_view bytes, std::uint64_t offset) noexcept {
  return write_loop(bytes, [fd, offset](const char* data, std::size_t size, std::size_t done) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset + done));
  });
}

}  // namespace velk::text_io
