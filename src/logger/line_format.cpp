#include "logger/line_format.hpp"

#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_io/utf8.hpp"

namespace velk::logger {
namespace {

// Unicode White_Space property (TAB, LF, CR, space, NEL, NBSP, the typographic spaces, ...).
bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Position of the first TAB, LF or CR at or after `from`, or the size when there is none.
// Messages rarely hold one, so many bytes are tested at a time.
#if defined(__SSE2__)
std::size_t find_break(std::string_view text, std::size_t from) {
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, lf)),
                                      _mm_cmpeq_epi8(chunk, cr));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#else
// Eight bytes at a time: a byte equal to c makes (x ^ c*ones) have a zero byte, which the
// classic has-zero-byte expression detects.
std::size_t find_break(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_byte = [](std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (has_byte(word, '\t') || has_byte(word, '\n') || has_byte(word, '\r')) break;
  }
#endif
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') return i;
  }
  return text.size();
}

// The first three fields and their TABs. They change about once a second, so each thread keeps
// the text it made last and reuses it while they stay the same.
void append_prefix(std::string& out, std::uint32_t ts, std::uint32_t aux, std::uint8_t level) {
  struct Prefix {
    std::uint32_t ts = 0;
    std::uint32_t aux = 0;
    std::uint8_t level = 0;
    std::uint8_t size = 0;  // 0: nothing made yet
    std::array<char, 32> text{};
  };
  thread_local Prefix last;
  if (last.size == 0 || last.ts != ts || last.aux != aux || last.level != level) {
    char* end = last.text.data();
    end = std::to_chars(end, end + 10, ts).ptr;
    *end++ = '\t';
    end = std::to_chars(end, end + 10, aux).ptr;
    *end++ = '\t';
    end = std::to_chars(end, end + 3, level).ptr;
    *end++ = '\t';
    last.ts = ts;
    last.aux = aux;
    last.level = level;
    last.size = static_cast<std::uint8_t>(end - last.text.data());
  }
  out.append(last.text.data(), last.size);
}

}  // namespace

void append_escaped_message(std::string& out, std::string_view message) {
  std::size_t start = 0;  // beginning of the run of bytes copied unchanged
  for (std::size_t i = find_break(message, 0); i < message.size(); i = find_break(message, i + 1)) {
    const char c = message[i];
    out.append(message.substr(start, i - start));
    if (c == '\t') {
      out.push_back(' ');
    } else {
      out.append("[BR]");
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;  // CR LF is one break
    }
    start = i + 1;
  }
  out.append(message.substr(start));
}

void append_clean_tag(std::string& out, std::string_view tag) {
  for (std::size_t pos = 0; pos < tag.size();) {
    char32_t cp = 0;
    const std::size_t len = text_io::decode_utf8(tag, pos, cp);
    if (len == 0) {
      // A byte that is not valid UTF-8 is neither white space nor a comma: keep it.
      out.push_back(tag[pos]);
      ++pos;
      continue;
    }
    if (cp != ',' && !is_unicode_whitespace(cp)) out.append(tag.substr(pos, len));
    pos += len;
  }
}

void append_line(std::string& line, std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
                 std::span<const std::string> tags, std::string_view message) {
  append_prefix(line, ts, aux, level);
  if (tags.empty()) {
    line.push_back('-');
  } else {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i != 0) line.push_back(',');
      append_clean_tag(line, tags[i]);
    }
  }
  line.push_back('\t');
  append_escaped_message(line, message);
  line.push_back('\n');
}

}  // namespace velk::logger
