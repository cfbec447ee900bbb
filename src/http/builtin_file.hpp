#pragma once
// Large built-in bodies are sent with sendfile(2) from a file that holds the built-in bytes: the
// kernel then hands the socket references to the file's pages instead of copying the bytes from
// user space on every response, which is where a gather write of a 200 kB style sheet spends
// most of its time (bench/compare-nginx: written from memory, the page and the style sheet took
// 1.5 to 2 times nginx's CPU per response; sent from this file, 0.9 to 1.25 times). Zero-copy
// sends from a file to a Unix stream socket are as old as Linux 4.2 (the stream socket's
// sendpage); the file's pages are the 4 KiB ones any file gets on Debian 12's kernel.
//
// The file is a sealed memory file holding a copy of the bytes, made at start-up: nothing is
// written to disk, it has no name in any file system, and no one can change it once sealed (root
// and the service's own user can open it through /proc/PID/fd/N, to read the bytes the program
// holds anyway). The copy is read back and compared before it is used; when it cannot be made or
// does not hold the bytes, everything is written from memory.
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
  // The copy, made once, at the first use, and shared read-only by every connection.
  static const BuiltinFile& instance();

  // Makes the copy; fd() is negative when it could not be made or does not hold the bytes.
  BuiltinFile();
  ~BuiltinFile();
  BuiltinFile(const BuiltinFile&) = delete;
  BuiltinFile& operator=(const BuiltinFile&) = delete;

  // Entry `index` of the asset table (embedded::kAssets) with its place in this file; without a
  // file when there is none, so that the bytes are written from memory.
  BuiltinRange asset(std::size_t index) const;
  // Part `index` of the page template (embedded::kPageParts), likewise.
  BuiltinRange page_part(std::size_t index) const;
  // The compressed forms of the same: an asset's gzip file (empty when it has none), a page
  // part's deflate blocks.
  BuiltinRange asset_gzip(std::size_t index) const;
  BuiltinRange page_part_deflated(std::size_t index) const;
  int fd() const { return fd_; }
  // Where the bytes are sent from, for the log: "a sealed memory copy", or "memory".
  std::string_view description() const;

 private:
  BuiltinRange range(std::size_t blob) const;
  bool make_sealed_copy();

  int fd_ = -1;
  // The asset table's entries, the page's parts, then their compressed forms in the same order.
  std::vector<std::string_view> blobs_;
  std::vector<std::uint64_t> offsets_;  // where each of `blobs_` starts in the file
};

// True when the file `fd` holds exactly `blobs`, end to end from offset 0 (and nothing after).
bool file_holds(int fd, const std::vector<std::string_view>& blobs);

// Sends the bytes of `range` from its file on the socket; waits for room in the socket's buffer
// as often as needed. The range must have a file.
boost::asio::awaitable<boost::system::error_code> send_builtin(
    boost::asio::local::stream_protocol::socket& socket, const BuiltinRange& range);

}  // namespace velk::http
