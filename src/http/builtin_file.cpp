#include "http/builtin_file.hpp"

#include <fcntl.h>
#include <link.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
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

// True when the file holds `bytes` at `offset`, judged by their first and last bytes: enough to
// catch offsets computed wrongly, without reading (and so paging in) every built-in byte.
bool file_has(int fd, std::string_view bytes, std::uint64_t offset) {
  std::array<char, 64> buffer{};
  const std::size_t n = std::min(bytes.size(), buffer.size());
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{bytes.size() - n}}) {
    if (pread(fd, buffer.data(), n, static_cast<off_t>(offset + at)) != static_cast<ssize_t>(n)) return false;
    if (std::memcmp(buffer.data(), bytes.data() + at, n) != 0) return false;
  }
  return true;
}

// The file offset of each blob, from the program headers of the main program: a blob lies in a
// loaded segment, whose bytes sit in the file at p_offset.
std::vector<std::uint64_t> file_offsets(const std::vector<std::string_view>& blobs) {
  struct Search {
    const std::vector<std::string_view>* blobs;
    std::vector<std::uint64_t> offsets;
  } search{&blobs, std::vector<std::uint64_t>(blobs.size(), UINT64_MAX)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto& s = *static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          for (std::size_t b = 0; b < s.blobs->size(); ++b) {
            const auto at = reinterpret_cast<std::uintptr_t>((*s.blobs)[b].data());
            if (at >= start && at - start + (*s.blobs)[b].size() <= segment.p_filesz)
              s.offsets[b] = segment.p_offset + (at - start);
          }
        }
        return 1;  // the first object listed is the main program, the one holding the blobs
      },
      &search);
  return search.offsets;
}

}  // namespace

BuiltinFile::BuiltinFile(Source source, const char* copy_directory)
    : source_(source), blobs_(builtin_blobs()) {
  bool made = false;
  switch (source) {
    case Source::disk_copy:
      made = make_disk_copy(blobs_, copy_directory);
      break;
    case Source::executable:
      made = open_executable(blobs_);
      break;
    case Source::sealed_copy:
      made = make_sealed_copy(blobs_);
      break;
  }
  if (!made) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    offsets_.clear();
  }
}

BuiltinFile::~BuiltinFile() {
  if (fd_ >= 0) close(fd_);
}

bool BuiltinFile::open_executable(const std::vector<std::string_view>& blobs) {
  fd_ = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  offsets_ = file_offsets(blobs);
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    if (blobs[b].empty()) continue;  // an asset without a compressed form: nothing to send
    if (offsets_[b] == UINT64_MAX || !file_has(fd_, blobs[b], offsets_[b])) return false;
  }
  return true;
}

// Unlinked from the start and never linkable (O_EXCL), so no one else can open it and nothing is
// left behind; no access times, as the file is ours and they would only cost a check per send.
bool BuiltinFile::make_disk_copy(const std::vector<std::string_view>& blobs, const char* directory) {
  fd_ = open(directory, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC | O_NOATIME, 0600);
  if (fd_ < 0) return false;
  struct statfs file_system {};
  if (fstatfs(fd_, &file_system) != 0) return false;
  if (file_system.f_type == TMPFS_MAGIC || file_system.f_type == RAMFS_MAGIC) return false;
  return write_copy(blobs);
}

bool BuiltinFile::make_sealed_copy(const std::vector<std::string_view>& blobs) {
  fd_ = memfd_create("velk-builtin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) return false;
  if (!write_copy(blobs)) return false;
  return fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// The blobs end to end, each in as few writes as the file takes: the large writes are what give
// the copy large folios.
bool BuiltinFile::write_copy(const std::vector<std::string_view>& blobs) {
  std::uint64_t end = 0;
  for (const auto blob : blobs) {
    offsets_.push_back(end);
    if (text_io::write_all(fd_, blob).error) return false;
    end += blob.size();
  }
  return true;
}

const BuiltinFile& BuiltinFile::instance() {
  static const BuiltinFile disk_copy(Source::disk_copy);
  if (disk_copy.fd() >= 0) return disk_copy;
  static const BuiltinFile executable(Source::executable);
  if (executable.fd() >= 0) return executable;
  static const BuiltinFile sealed_copy(Source::sealed_copy);
  return sealed_copy;
}

std::string_view BuiltinFile::description() const {
  if (fd_ < 0) return "memory";
  switch (source_) {
    case Source::disk_copy:
      return "a private copy in /var/tmp";
    case Source::executable:
      return "the executable";
    case Source::sealed_copy:
      return "a sealed memory copy";
  }
  return "memory";
}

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
    // 0 would mean the file ended early, which neither source allows.
    co_return boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
  }
  co_return boost::system::error_code{};
}

}  // namespace velk::http
