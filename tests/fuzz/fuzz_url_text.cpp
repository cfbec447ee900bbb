// The text helpers that outside input reaches, each with the promise it makes:
//   percent-decoding never grows its input, and leaves input without '%' unchanged;
//   UTF-8 checking agrees with a strict reference decoder;
//   a derived base path never ends in "/" and is visible ASCII (from the header) or UTF-8 (from
//   the environment);
//   HTML escaping leaves none of & " ' < > raw, and unescaping gives the input back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/base_path.hpp"
#include "http/html_escape.hpp"
#include "http/percent_decode.hpp"
#include "text_io/utf8.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Strict UTF-8 by the table of well-formed byte sequences (Unicode, table 3-7).
bool reference_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  while (p < end) {
    const unsigned char c = *p;
    int more = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (in(c, 0xC2, 0xDF)) {
      more = 1;
    } else if (c == 0xE0) {
      more = 2, lo = 0xA0;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      more = 2;
    } else if (c == 0xED) {
      more = 2, hi = 0x9F;
    } else if (c == 0xF0) {
      more = 3, lo = 0x90;
    } else if (in(c, 0xF1, 0xF3)) {
      more = 3;
    } else if (c == 0xF4) {
      more = 3, hi = 0x8F;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    if (!in(p[1], lo, hi)) return false;
    for (int i = 2; i <= more; ++i) {
      if (!in(p[i], 0x80, 0xBF)) return false;
    }
    p += more + 1;
  }
  return true;
}

std::string html_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#x27;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.starts_with(entity)) {
        out.push_back(c);
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(text.front());
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = velk::http::percent_decode_lenient(text);
  check(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) check(decoded == text);

  check(velk::text_io::is_valid_utf8(text) == reference_utf8(text));

  // The same bytes as header and as environment value (up to a NUL, as the environment holds).
  // A path taken from the header is visible ASCII (a header value's TAB and space included); one
  // from the environment is UTF-8; neither ends in "/".
  const std::string env_value(text.substr(0, text.find('\0')));
  const auto from_header = velk::http::derive_base_path(text, nullptr).value;
  for (char c : from_header) check(c == '\t' || (c >= 0x20 && c < 0x7F));
  check(from_header.empty() || from_header.back() != '/');
  const auto from_env = velk::http::derive_base_path(std::nullopt, env_value.c_str()).value;
  check(velk::text_io::is_valid_utf8(from_env));
  check(from_env.empty() || from_env.back() != '/');
  const auto from_both = velk::http::derive_base_path(text, env_value.c_str()).value;
  check(from_both == from_header || from_both == from_env);

  const std::string escaped = velk::http::html_escape(text);
  check(escaped.find_first_of("\"'<>") == std::string::npos);
  // Every '&' left is the start of one of the five entities.
  for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
    const std::string_view rest = std::string_view(escaped).substr(at);
    check(rest.starts_with("&amp;") || rest.starts_with("&quot;") || rest.starts_with("&#x27;") ||
          rest.starts_with("&lt;") || rest.starts_with("&gt;"));
  }
  check(html_unescape(escaped) == text);
  return 0;
}
