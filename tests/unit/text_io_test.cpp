// The shared text and byte helpers: UTF-8 checking and decoding, and writing whole buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "text_io/utf8.hpp"
#include "text_io/write_all.hpp"

namespace velk::text_io {
namespace {

TEST(Utf8Test, Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xFF", false},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"a\xE2\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8Test, DecodesOneSequenceAtAPosition) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t length;  // 0: not a well-formed sequence there
    char32_t code_point;
  };
  const std::vector<Case> cases = {
      {"a", 0, 1, U'a'},
      {"x\xC3\xA9", 1, 2, U'\u00E9'},
      {"\xE3\x80\x80", 0, 3, U'\u3000'},
      {"\xF0\x9F\x98\x80!", 0, 4, U'\U0001F600'},
      {"\xE2\x82\xAC", 1, 0, 0},  // starts on a continuation byte
      {"\xE2\x82", 0, 0, 0},      // cut short by the end of the text
      {"\xC1\xBF", 0, 0, 0},      // overlong
      {"\xED\xBF\xBF", 0, 0, 0},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.pos));
    char32_t code_point = 0;
    EXPECT_EQ(decode_utf8(c.text, c.pos, code_point), c.length);
    if (c.length > 0) {
      EXPECT_EQ(code_point, c.code_point);
    }
  }
}

// A non-blocking pipe takes one pipe buffer and then refuses: the bytes that went out are
// counted, and the refusal is the error.
TEST(WriteAllTest, CountsWhatWentOutBeforeAnError) {
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe2(pipe_fds.data(), O_NONBLOCK | O_CLOEXEC), 0);
  const long capacity = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string bytes(static_cast<std::size_t>(capacity) * 2, 'x');
  const auto result = write_all(pipe_fds[1], bytes);
  EXPECT_EQ(result.written, static_cast<std::size_t>(capacity));
  EXPECT_EQ(result.error, std::errc::resource_unavailable_try_again);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const auto refused = write_all(full, "lost");
  EXPECT_EQ(refused.written, 0u);
  EXPECT_EQ(refused.error, std::errc::no_space_on_device);
  ::close(full);
}

TEST(WriteAllTest, WritesEverythingAtTheOffsetOrAtTheEnd) {
  test::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string big(1 << 20, 'b');
  EXPECT_EQ(write_all(fd, "head|").written, 5u);
  const auto appended = write_all(fd, big);
  EXPECT_FALSE(appended.error);
  EXPECT_EQ(appended.written, big.size());
  ::close(fd);

  // Positioned writes go where they are told and leave the descriptor's position alone.
  const int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(rw, 0);
  const auto placed = write_all_at(rw, "HEAD", 0);
  EXPECT_FALSE(placed.error);
  EXPECT_EQ(placed.written, 4u);
  EXPECT_FALSE(write_all_at(rw, "!", 5 + big.size()).error);
  EXPECT_EQ(::lseek(rw, 0, SEEK_CUR), 0);
  ::close(rw);
  EXPECT_EQ(test::read_text_file(path), "HEAD|" + big + "!");
}

}  // namespace
}  // namespace velk::text_io
