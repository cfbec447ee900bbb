#include "http/builtin_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "http/embedded.hpp"
#include "http/wait_for_room.hpp"
#include "text_io/write_all.hpp"

namespace velk::http {

namespace {

std::vector<std::string_view> builtin_blobs() {
  std::vector<std::string_view> blobs;
  for (const auto& entry : embedded::kAssets) blobs.push_back(entry.bytes);
  for (const auto& part : embedded::kPageParts) blobs.push_back(part.text);
  for (const auto& entry : embedded::kAssets) blobs.push_back(entry.gzip);
  for (const auto& part : embedded::kPageParts) blobs.push_back(part.deflated);
  return blobs;
}

}  // namespace

bool file_holds(int fd, const std::vector<std::string_view>& blobs) {
  std::array<char, 65536> buffer{};
  std::uint64_t at = 0;
  for (const auto blob : blobs) {
    for (std::size_t done = 0; done < blob.size();) {
      const std::size_t want = std::min(buffer.size(), blob.size() - done);
      const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || std::memcmp(buffer.data(), blob.data() + done, static_cast<std::size_t>(n)) != 0)
        return false;
      done += static_cast<std::size_t>(n);
      at += static_cast<std::uint64_t>(n);
    }
  }
  char after = 0;
  return pread(fd, &after, 1, static_cast<off_t>(at)) == 0;
}

BuiltinFile::BuiltinFile() : blobs_(builtin_blobs()) {
  if (!make_sealed_copy()) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    offsets_.clear();
  }
}

BuiltinFile::~BuiltinFile() {
  if (fd_ >= 0) close(fd_);
}

// The blobs end to end, each in as few writes as the file takes. A memory file has no write-back
// that could fail later, so what reads back now is what will be sent.
bool BuiltinFile::make_sealed_copy() {
  fd_ = memfd_create("velk-builtin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) return false;
  std::uint64_t end = 0;
  for (const auto blob : blobs_) {
    offsets_.push_back(end);
    if (text_io::write_all(fd_, blob).error) return false;
    end += blob.size();
  }
  if (fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
  return file_holds(fd_, blobs_);
}

const BuiltinFile& BuiltinFile::instance() {
  static const BuiltinFile file;
  return file;
}

std::string_view BuiltinFile::description() const { return fd_ < 0 ? "memory" : "a sealed memory copy"; }

BuiltinRange BuiltinFile::range(std::size_t blob) const {
  if (fd_ < 0) return BuiltinRange{blobs_.at(blob)};
  return BuiltinRange{blobs_.at(blob), this, offsets_[blob]};
}

BuiltinRange BuiltinFile::asset(std::size_t index) const { return range(index); }

BuiltinRange BuiltinFile::page_part(std::size_t index) const { return range(embedded::kAssetCount + index); }

BuiltinRange BuiltinFile::asset_gzip(std::size_t index) const {
  return range(embedded::kAssetCount + embedded::kPageParts.size() + index);
}

BuiltinRange BuiltinFile::page_part_deflated(std::size_t index) const {
  return range(2 * embedded::kAssetCount + embedded::kPageParts.size() + index);
}

boost::asio::awaitable<boost::system::error_code> send_builtin(
    boost::asio::local::stream_protocol::socket& socket, const BuiltinRange& range) {
  // sendfile must return EAGAIN instead of blocking the thread. The connection has normally
  // made the socket non-blocking already; asking first saves a system call.
  if (!socket.native_non_blocking()) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return ec;
  }
  const int file = range.file->fd();
  auto position = static_cast<off_t>(range.offset);
  std::size_t size = range.bytes.size();
  while (size > 0) {
    const ssize_t n = sendfile(socket.native_handle(), file, &position, size);
    if (n < 0 && errno == EINTR) continue;
    const bool refused = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n > 0) size -= static_cast<std::size_t>(n);
    if (size == 0) break;
    // A refused or short send means the socket is full: wait for room rather than ask again.
    if (refused || n > 0) {
      if (auto wait_ec = co_await wait_for_room(socket)) co_return wait_ec;
      continue;
    }
    // 0 would mean the file ended early, which its seals do not allow.
    co_return boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
  }
  co_return boost::system::error_code{};
}

}  // namespace velk::http
