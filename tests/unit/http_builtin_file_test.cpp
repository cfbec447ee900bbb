#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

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

// The copy gives every built-in entry and page part a range where the file holds exactly its
// bytes, and the range points at the entry's own bytes in the image.
TEST(BuiltinFile, TheCopyHoldsEveryBuiltInRunAtItsRange) {
  const BuiltinFile file;
  ASSERT_GE(file.fd(), 0);
  EXPECT_EQ(file.description(), "a sealed memory copy");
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

// No one can change the copy once it is made, it has no name to be opened by, and a program the
// server starts does not inherit it.
TEST(BuiltinFile, TheCopyIsSealedNamelessAndNotInherited) {
  const BuiltinFile file;
  ASSERT_GE(file.fd(), 0);
  const int seals = fcntl(file.fd(), F_GET_SEALS);
  for (const int seal : {F_SEAL_WRITE, F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_SEAL}) {
    SCOPED_TRACE(seal);
    EXPECT_NE(seals & seal, 0);
  }
  EXPECT_LT(pwrite(file.fd(), "x", 1, 0), 0);
  EXPECT_NE(ftruncate(file.fd(), 1), 0);
  struct stat status {};
  ASSERT_EQ(fstat(file.fd(), &status), 0);
  EXPECT_EQ(status.st_nlink, 0U);
  EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

// The check a copy must pass: every byte in place, and nothing after them.
TEST(BuiltinFile, FileHoldsComparesEveryByte) {
  const std::vector<std::string_view> blobs = {"head", std::string_view(), "body of the file"};
  const std::string whole = "headbody of the file";
  struct Case {
    std::string name;
    std::string content;
    bool holds;
  };
  std::string middle_changed = whole;
  middle_changed[9] = 'X';
  const std::vector<Case> cases = {
      {"the same bytes", whole, true},
      {"one byte changed in the middle", middle_changed, false},
      {"the last byte missing", whole.substr(0, whole.size() - 1), false},
      {"a byte more", whole + "!", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = memfd_create("file-holds-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
    EXPECT_EQ(velk::http::file_holds(fd, blobs), c.holds);
    close(fd);
  }
}

// A copy that cannot be written (here: files may not grow past 4 KiB) is given up, and the bytes
// go out from memory.
TEST(BuiltinFile, ACopyThatCannotBeWrittenFallsBackToMemory) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const BuiltinFile file;
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_LT(file.fd(), 0);
  EXPECT_EQ(file.description(), "memory");
  const auto first = file.asset(0);
  EXPECT_EQ(first.file, nullptr);
  EXPECT_EQ(first.bytes.data(), velk::http::embedded::kAssets[0].bytes.data());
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
