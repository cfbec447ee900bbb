/*
 * Copies the built-in assets and page parts into one in-memory file and streams pieces of it to a
 * socket. The first call of instance() builds and seals the file and fills a table that maps
 * program addresses to file offsets. offset_of has to yield an offset before send_sealed is
 * called, since without the file there is no valid descriptor to send from.
 */
#include "http/sealed_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "http/embedded.hpp"

namespace velk::http {

namespace {

constexpr std::uint64_t kPage = 4096;  // each entry starts on a page of its own

bool write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

SealedImage::SealedImage() {
  std::vector<std::string_view> blobs;
  for (const auto& entry : embedded::kAssets) blobs.push_back(entry.bytes);
  for (const auto& part : embedded::kPageParts) blobs.push_back(part);

  const int fd = memfd_create("velk-builtin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  std::vector<Range> ranges;
  std::uint64_t end = 0;
  for (const auto blob : blobs) {
    if (!write_all(fd, blob, end)) {
      close(fd);
      return;
    }
    ranges.push_back({reinterpret_cast<std::uintptr_t>(blob.data()), blob.size(), end});
    // Rounds up to the next page boundary: 5000 bytes written at 0 give (5000 + 4095) / 4096 = 2
    // pages, so the next blob starts at 8192. An empty blob leaves the offset where it was.
    end = (end + blob.size() + kPage - 1) / kPage * kPage;
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return;
  }
  // The members are set only once sealing has succeeded, so any earlier failure leaves the table
  // empty and offset_of finds nothing.
  fd_ = fd;
  ranges_ = std::move(ranges);
}

const SealedImage& SealedImage::instance() {
  static const SealedImage image;
  return image;
}

std::optional<std::uint64_t> SealedImage::offset_of(std::string_view bytes) const {
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  for (const auto& range : ranges_) {
    // The view must lie within one range: 200 bytes into a 500-byte range, 300 bytes still fit and
    // 301 do not.
    if (begin >= range.begin && begin - range.begin + bytes.size() <= range.size)
      return range.offset + (begin - range.begin);
  }
  return std::nullopt;
}

boost::asio::awaitable<boost::system::error_code> send_sealed(
    boost::asio::local::stream_protocol::socket& socket, std::uint64_t offset, std::size_t size) {
  // sendfile must return EAGAIN instead of blocking the thread. The connection's reads have
  // normally made the socket non-blocking already; asking first saves a system call.
  if (!socket.native_non_blocking()) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return ec;
  }
  const int file = SealedImage::instance().fd();
  auto position = static_cast<off_t>(offset);
  while (size > 0) {
    // sendfile advances position itself and leaves the descriptor's own file offset alone, so
    // connections can share the one descriptor.
    const ssize_t n = sendfile(socket.native_handle(), file, &position, size);
    if (n > 0) {
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [wait_ec] = co_await socket.async_wait(boost::asio::socket_base::wait_write,
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
      if (wait_ec) co_return wait_ec;
      continue;
    }
    // 0 would mean the file ended early, which its seals rule out.
    co_return boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
  }
  co_return boost::system::error_code{};
}

}  // namespace velk::http
