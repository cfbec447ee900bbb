#pragma once
// Large built-in bodies are sent with sendfile(2) from a sealed memory file that holds a copy of
// the program's built-in bytes. The kernel then hands the socket references to the file's pages
// instead of copying the bytes from user space on every response, which is where a gather write
// of a 200 kB style sheet spends most of its time.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velk::http {

// Below this size a body run goes into the gather write with the head: one system call is
// cheaper than a second one that saves copying a few kilobytes.
inline constexpr std::size_t kSendfileMinimum = 16 * 1024;

// The built-in bytes (the asset table and the page's fixed parts) in one memory file, sealed
// against writing, shrinking and growing: no one, this process included, can change it.
class SealedImage {
 public:
  // Made once, at the first use; shared read-only by every connection.
  static const SealedImage& instance();

  // Where `bytes`, a view into the built-in bytes, starts in the file. Nothing for other bytes,
  // and nothing at all when the file could not be made: callers then write from memory.
  std::optional<std::uint64_t> offset_of(std::string_view bytes) const;
  int fd() const { return fd_; }

  SealedImage(const SealedImage&) = delete;
  SealedImage& operator=(const SealedImage&) = delete;

 private:
  SealedImage();

  struct Range {
    std::uintptr_t begin;  // address in the program image
    std::size_t size;
    std::uint64_t offset;  // position in the file
  };
  int fd_ = -1;
  std::vector<Range> ranges_;
};

// Sends `size` bytes of the sealed file, from `offset`, on the socket; waits for room in the
// socket's buffer as often as needed.
boost::asio::awaitable<boost::system::error_code> send_sealed(
    boost::asio::local::stream_protocol::socket& socket, std::uint64_t offset, std::size_t size);

}  // namespace velk::http
