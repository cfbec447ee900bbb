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

// Both sources must place every built-in run, and slices of one, where the file holds exactly
// those bytes; bytes that are not the built-in ones are not found.
TEST(BuiltinFile, EverySourceFindsEveryBuiltInRunWithItsOwnBytes) {
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  std::vector<std::string_view> runs;
  for (const auto& entry : velk::http::embedded::kAssets) runs.push_back(entry.bytes);
  for (const auto& part : velk::http::embedded::kPageParts) runs.push_back(part);
  runs.push_back(css.substr(1000, 5000));      // a slice inside an entry
  runs.push_back(css.substr(css.size() - 1));  // its last byte

  for (const auto source : {BuiltinFile::Source::executable, BuiltinFile::Source::sealed_copy}) {
    SCOPED_TRACE(source == BuiltinFile::Source::executable ? "executable" : "sealed copy");
    const BuiltinFile file(source);
    ASSERT_GE(file.fd(), 0);
    for (const auto run : runs) {
      const auto offset = file.offset_of(run);
      ASSERT_TRUE(offset.has_value()) << run.size() << " bytes";
      EXPECT_EQ(read_file_at(file.fd(), *offset, run.size()), run);
    }
    const std::string copy(css);  // the same bytes, but not the built-in ones
    EXPECT_FALSE(file.offset_of(copy).has_value());
    const std::string_view past_the_end(css.data() + css.size() - 10, 20);
    EXPECT_FALSE(file.offset_of(past_the_end).has_value());
  }
}

TEST(BuiltinFile, SendsABodyLargerThanTheSocketBufferIntact) {
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  const auto offset = BuiltinFile::instance().offset_of(css);
  ASSERT_TRUE(offset.has_value());

  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  const int small = 16 * 1024;  // many partial sends and waits for room
  setsockopt(sender.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    while (received.size() < css.size()) {
      const ssize_t n = read(receiver.native_handle(), buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  boost::system::error_code result = asio::error::would_block;
  asio::co_spawn(io, velk::http::send_builtin(sender, *offset, css.size()),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  reader.join();

  EXPECT_FALSE(result) << result.message();
  EXPECT_TRUE(received == css) << received.size() << " of " << css.size() << " bytes, or other bytes";
}

TEST(BuiltinFile, ReportsAPeerThatHasGoneAsAnError) {
  std::signal(SIGPIPE, SIG_IGN);  // as the server does: a write to a gone peer fails instead
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  receiver.close();

  boost::system::error_code result;
  asio::co_spawn(io, velk::http::send_builtin(sender, *BuiltinFile::instance().offset_of(css), css.size()),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  EXPECT_EQ(result, boost::system::error_code(EPIPE, boost::system::system_category()));
}

}  // namespace
