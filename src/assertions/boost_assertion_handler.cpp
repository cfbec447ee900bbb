// Boost's assertion handler for builds that keep assertions (BOOST_ENABLE_ASSERT_DEBUG_HANDLER;
// with NDEBUG the assertions compile to nothing, as without a handler). A failed assertion is
// reported as the C library's assert reports it and aborts, with one exception: an assertion of
// Boost 1.81's HTTP parser that is itself wrong.
//
// The request parser asserts that at least five bytes are offered again when it resumes the last
// chunk of a chunked body. That holds after a chunk with data (its closing CRLF is part of the
// count) but not for a body with no data chunk: "0\r\n" read, then "\r" read, offers four bytes,
// and the parser goes on correctly (release builds never check it). A client that cuts an empty
// chunked body there would abort a sanitizer build of the server. Later Boost releases corrected
// the assertion; there the excuse never comes into play.
#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool known_false_alarm(const char* expr, const char* file) {
  return std::strcmp(expr, "n >= 5") == 0 &&
         std::string_view(file).ends_with("boost/beast/http/impl/basic_parser.ipp");
}

}  // namespace

namespace boost {

void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file,
                          long line) {
  if (known_false_alarm(expr, file)) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.%s%s\n", file, line, function, expr,
               msg != nullptr ? " " : "", msg != nullptr ? msg : "");
  std::fflush(stderr);
  std::abort();
}

void assertion_failed(const char* expr, const char* function, const char* file, long line) {
  assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
