#pragma once
// Large built-in bodies are sent with sendfile(2) from a file that holds the built-in bytes: the
// kernel then hands the socket references to page-cache pages instead of copying the bytes from
// user space on every response, which is where a gather write of a 200 kB style sheet spends
// most of its time.
//
// What sendfile costs per byte depends on the size of the page-cache folios it walks, and that
// depends on how the file's pages came into the cache. Pages written with large writes come in
// as large folios; pages faulted in through a mapping (as an executable's are, after the cache
// has dropped them) come in as 4 KiB ones, which made the same 232 kB response take a third more
// CPU. So the bytes are served, in this order of preference, from:
//  - a private copy written at start-up into an unlinked file on a disk file system (/var/tmp),
//    whose cache is filled by those writes;
//  - the program's own executable, opened through /proc/self/exe, whose cache is whatever its
//    history made it;
//  - a sealed memory file holding a copy (no /proc, or the bytes are not where the program
//    headers say); its pages are 4 KiB ones.
// Failing all three, callers write from memory.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "http/response.hpp"

namespace velk::http {

// Below this size a body run goes into the gather write with the head: one system call is
// cheaper than a second one that saves copying a few kilobytes.
inline constexpr std::size_t kSendfileMinimum = 16 * 1024;

// The built-in bytes (the asset table and the page's fixed parts) as one read-only file.
class BuiltinFile {
 public:
  enum class Source {
    disk_copy,    // an unlinked file of our own in `copy_directory`
    executable,   // the program's own file
    sealed_copy,  // a memory file sealed against writing, shrinking and growing
  };

  // Where the disk copy is made: the directory for temporary files kept across reboots, so one
  // on a disk rather than in memory.
  static constexpr const char* kCopyDirectory = "/var/tmp";

  // The first of the sources above that serves; made once, at the first use, and shared
  // read-only by every connection.
  static const BuiltinFile& instance();

  // Opens or makes the file from `source`; fd() is negative when that source is not available.
  // The disk copy is declined on a memory file system (its pages would be the sealed copy's).
  explicit BuiltinFile(Source source, const char* copy_directory = kCopyDirectory);
  ~BuiltinFile();
  BuiltinFile(const BuiltinFile&) = delete;
  BuiltinFile& operator=(const BuiltinFile&) = delete;

  // Entry `index` of the asset table (embedded::kAssets) with its place in this file; without a
  // file when it is not available, so that the bytes are written from memory.
  BuiltinRange asset(std::size_t index) const;
  // Part `index` of the page template (embedded::kPageParts), likewise.
  BuiltinRange page_part(std::size_t index) const;
  // The compressed forms of the same: an asset's gzip file (empty when it has none), a page
  // part's deflate blocks.
  BuiltinRange asset_gzip(std::size_t index) const;
  BuiltinRange page_part_deflated(std::size_t index) const;
  int fd() const { return fd_; }
  Source source() const { return source_; }
  // Where the bytes are sent from, for the log: the source, or "memory" when it is not available.
  std::string_view description() const;

 private:
  BuiltinRange range(std::size_t blob) const;
  bool open_executable(const std::vector<std::string_view>& blobs);
  bool make_disk_copy(const std::vector<std::string_view>& blobs, const char* directory);
  bool make_sealed_copy(const std::vector<std::string_view>& blobs);
  bool write_copy(const std::vector<std::string_view>& blobs);

  Source source_;
  int fd_ = -1;
  // The asset table's entries, the page's parts, then their compressed forms in the same order.
  std::vector<std::string_view> blobs_;
  std::vector<std::uint64_t> offsets_;  // where each of `blobs_` starts in the file
};

// Sends the bytes of `range` from its file on the socket; waits for room in the socket's buffer
// as often as needed. The range must have a file.
boost::asio::awaitable<boost::system::error_code> send_builtin(
    boost::asio::local::stream_protocol::socket& socket, const BuiltinRange& range);

}  // namespace velk::http
