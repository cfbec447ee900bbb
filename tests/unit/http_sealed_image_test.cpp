/*
 * Checks that the bytes of the built-in web assets can be found by address inside one shared file
 * descriptor and sent from it over a socket. The tests take views into the embedded data, turn
 * each into a file offset with `offset_of`, and hand that offset to `send_sealed`, a coroutine run
 * on a local `io_context`. Connected local sockets stand for client and server, so a slow peer and
 * a vanished peer can both be produced inside the process.
 */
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
#include "http/embedded.hpp"
#include "http/sealed_image.hpp"

namespace {

using velk::http::SealedImage;
namespace asio = boost::asio;

// Uses `pread`, which leaves the descriptor's own position alone, so reads through the shared
// image do not disturb one another. End of file or an error ends the loop early and the result is
// cut to what arrived, so the caller's comparison fails on length.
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

TEST(SealedImage, EveryBuiltInRunIsFoundWithItsOwnBytes) {
  const SealedImage& image = SealedImage::instance();
  ASSERT_GE(image.fd(), 0);

  std::vector<std::string_view> runs;
  for (const auto& entry : velk::http::embedded::kAssets) runs.push_back(entry.bytes);
  for (const auto& part : velk::http::embedded::kPageParts) runs.push_back(part);
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  runs.push_back(css.substr(1000, 5000));      // a slice inside an entry
  runs.push_back(css.substr(css.size() - 1));  // its last byte

  for (const auto run : runs) {
    const auto offset = image.offset_of(run);
    ASSERT_TRUE(offset.has_value()) << run.size() << " bytes";
    EXPECT_EQ(read_file_at(image.fd(), *offset, run.size()), run);
  }

  const std::string copy(css);  // the same bytes, but not the built-in ones
  EXPECT_FALSE(image.offset_of(copy).has_value());
  // Starts 10 bytes before the end of the entry and is 20 long, so its start is built-in but its
  // last 10 bytes lie outside the entry.
  const std::string_view past_the_end(css.data() + css.size() - 10, 20);
  EXPECT_FALSE(image.offset_of(past_the_end).has_value());
}

TEST(SealedImage, SendsABodyLargerThanTheSocketBufferIntact) {
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  const auto offset = SealedImage::instance().offset_of(css);
  ASSERT_TRUE(offset.has_value());

  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  const int small = 16 * 1024;  // many partial sends and waits for room
  setsockopt(sender.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  std::string received;
  // Draining needs a thread of its own: `io.run()` holds this one until the send completes, and
  // the send cannot complete while the socket buffer stays full.
  std::thread reader([&] {
    char buffer[4096];
    while (received.size() < css.size()) {
      const ssize_t n = read(receiver.native_handle(), buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  // Starts as an error so that a completion handler that never ran fails the check below.
  boost::system::error_code result = asio::error::would_block;
  asio::co_spawn(io, velk::http::send_sealed(sender, *offset, css.size()),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  reader.join();

  EXPECT_FALSE(result) << result.message();
  EXPECT_TRUE(received == css) << received.size() << " of " << css.size() << " bytes, or other bytes";
}

TEST(SealedImage, ReportsAPeerThatHasGoneAsAnError) {
  std::signal(SIGPIPE, SIG_IGN);  // as the server does: a write to a gone peer fails instead
  const auto css = *velk::http::StaticAssets::get("css/bootstrap.min.css");
  asio::io_context io;
  asio::local::stream_protocol::socket sender(io), receiver(io);
  asio::local::connect_pair(sender, receiver);
  receiver.close();

  boost::system::error_code result;
  asio::co_spawn(io, velk::http::send_sealed(sender, *SealedImage::instance().offset_of(css), css.size()),
                 [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  EXPECT_EQ(result, boost::system::error_code(EPIPE, boost::system::system_category()));
}

}  // namespace
