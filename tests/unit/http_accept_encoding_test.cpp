// Which Accept-Encoding values allow a gzip-coded answer.
#include <gtest/gtest.h>

#include "http/accept_encoding.hpp"

namespace {

TEST(AcceptEncodingTest, GzipAllowedOrNot) {
  struct Case {
    std::optional<std::string_view> header;
    bool gzip;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {" , ,", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"deflate, gzip, br", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"gzip ; q=0.001", true},
      {"gzip;Q=1", true},
      {"gzip;Q=0", false},  // the parameter's name in any case
      {"gzip;level=9;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"gzip; q=0.0", false},
      {"gzip;q=0, *", false},  // the named coding wins over the wildcard
      {"*", true},
      {"*;q=0.5", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"identity", false},
      {"identity, br, deflate", false},
      {"gzipx", false},
      {"gzip-like", false},
      {"gzip;q=2", false},  // invalid qualities refuse
      {"gzip;q=1.5", false},
      {"gzip;q=0.5000", false},
      {"gzip;q=", false},
      {"gzip;q=abc", false},
      {"gzip;q=1.000", true},
      {"\tgzip\t", true},
      {"br,gzip", true},  // two headers joined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : "(no header)");
    EXPECT_EQ(velk::http::accepts_gzip(c.header), c.gzip);
  }
}

}  // namespace
