#include <gtest/gtest.h>
#include <sys/socket.h>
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

// Both sources must give every built-in entry and page part a range where the file holds exactly
// its bytes, and the range must point at the entry's own bytes in the image.
TEST(BuiltinFile, EverySourceHoldsEveryBuiltInRunAtItsRange) {
  for (const auto source : {BuiltinFile::Source::executable, BuiltinFile::Source::sealed_copy}) {
    SCOPED_TRACE(source == BuiltinFile::Source::executable ? "executable" : "sealed copy");
    const BuiltinFile file(source);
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
