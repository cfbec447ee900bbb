// Lenient percent-decoding of a route's captured path value.
#include <gtest/gtest.h>

#include "http/percent_decode.hpp"

namespace {

TEST(PercentDecodeTest, LenientDecoding) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An escape needs two hex digits. Otherwise the percent sign is copied and decoding resumes at
  // the very next character: in "%%41" the first sign stays and "%41" becomes "A". A plus is not a
  // space, and the result may hold a zero byte or invalid UTF-8, which the caller has to check.
  const std::vector<Case> cases = {
      {"a%2Fb.css", "a/b.css"},
      {"%41%62", "Ab"},
      {"a+b", "a+b"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"x%4", "x%4"},
      {"%%41", "%A"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xFF"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(velk::http::percent_decode_lenient(c.in), c.out);
  }
}

}  // namespace
