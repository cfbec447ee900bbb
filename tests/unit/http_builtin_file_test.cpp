#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <csignal>
#include <string>
#include <thread>

#include "http/assets.hpp"
#include "http/builtin_file.hpp"
#include "http/embedded.hpp"

namespace {

using velk::http::BuiltinFile;
namespace asio = boost::asio;

std::string read_file_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// The disk copy goes into the test's working directory, the build tree, which is on a disk.
constexpr const char* kDiskDirectory = ".";

// Every source must give every built-in entry and page part a range where the file holds exactly
// its bytes, and the range must point at the entry's own bytes in the image.
TEST(BuiltinFile, EverySourceHoldsEveryBuiltInRunAtItsRange) {
  const std::pair<BuiltinFile::Source, const char*> sources[] = {
      {BuiltinFile::Source::disk_copy, "disk copy"},
      {BuiltinFile::Source::executable, "executable"},
      {BuiltinFile::Source::sealed_copy, "sealed copy"},
  };
  for (const auto& [source, name] : sources) {
    SCOPED_TRACE(name);
    const BuiltinFile file(source, kDiskDirectory);
    ASSERT_GE(file.fd(), 0);
    std::vector<std::pair<velk::http::BuiltinRange, std::string_view>> runs;
    for (std::size_t i = 0; i < velk::http::embedded::kAssets.size(); ++i) {
      runs.emplace_back(file.asset(i), velk::http::embedded::kAssets[i].bytes);
      if (!velk::http::embedded::kAssets[i].gzip.empty())
        runs.emplace_back(file.asset_gzip(i), velk::http::embedded::kAssets[i].gzip);
    }
    for (std::size_t i = 0; i < velk::http::embedded::kPageParts.size(); ++i) {
      runs.emplace_back(file.page_part(i), velk::http::embedded::kPageParts[i].text);
      runs.emplace_back(file.page_part_deflated(i), velk::http::embedded::kPageParts[i].deflated);
    }
    for (const auto& [range, bytes] : runs) {
      SCOPED_TRACE(bytes.size());
      EXPECT_EQ(range.file, &file);
      EXPECT_EQ(range.bytes.data(), bytes.data());
      EXPECT_EQ(range.bytes.size(), bytes.size());
      EXPECT_EQ(read_file_at(file.fd(), range.offset, bytes.size()), bytes);
    }
  }
}

// The copy is the process's alone: it has no name from the start, it cannot be given one, and it
// is declined where it would gain nothing (a memory file system) or cannot be made.
TEST(BuiltinFile, TheDiskCopyIsPrivateAndOnlyOnADisk) {
  {
    const BuiltinFile file(BuiltinFile::Source::disk_copy, kDiskDirectory);
    ASSERT_GE(file.fd(), 0);
    struct stat status {};
    ASSERT_EQ(fstat(file.fd(), &status), 0);
    EXPECT_EQ(status.st_nlink, 0U);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
    const std::string name = "builtin-copy-linked";
    EXPECT_NE(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW), 0);
    unlink(name.c_str());
  }
  EXPECT_LT(BuiltinFile(BuiltinFile::Source::disk_copy, "./no-such-directory").fd(), 0);
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
  EXPECT_LT(BuiltinFile(BuiltinFile::Source::disk_copy, "/dev/shm").fd(), 0);
}

TEST(BuiltinFile, SendsABodyLargerThanTheSocketBufferIntact) {
  const auto css = velk::http::StaticAssets::get("css/bootstrap.min.css")->bytes;
  ASSERT_NE(css.file, nullptr);

  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  const int small = 16 * 1024;  // many partial sends and waits for room
  setsockopt(sender.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    while (received.size() < css.bytes.size()) {
      const ssize_t n = read(receiver.native_handle(), buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  boost::system::error_code result = asio::error::would_block;
  asio::co_spawn(io, velk::http::send_builtin(sender, css),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  reader.join();

  EXPECT_FALSE(result) << result.message();
  EXPECT_TRUE(received == css.bytes) << received.size() << " of " << css.bytes.size()
                                     << " bytes, or other bytes";
}

TEST(BuiltinFile, ReportsAPeerThatHasGoneAsAnError) {
  std::signal(SIGPIPE, SIG_IGN);  // as the server does: a write to a gone peer fails instead
  const auto css = velk::http::StaticAssets::get("css/bootstrap.min.css")->bytes;
  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  receiver.close();

  boost::system::error_code result;
  asio::co_spawn(io, velk::http::send_builtin(sender, css),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  EXPECT_EQ(result, boost::system::error_code(EPIPE, boost::system::system_category()));
}

}  // namespace
