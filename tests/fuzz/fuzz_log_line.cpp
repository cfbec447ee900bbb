// The log line formatter: whatever the message and tags hold, a line is exactly five fields
// separated by four TABs and ended by one LF, with no TAB, CR or LF inside a field; the numeric
// fields are the given numbers in decimal; a tag holds no ',' (the tag separator); the message is
// the given one with each TAB made a space and each line break (LF, CR LF, lone CR) "[BR]".
//
// Input layout: 4 bytes timestamp, 4 bytes aux, 1 byte level, 1 byte tag count (mod 4), then
// the tags and the message, separated by 0xFF bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "logger/line_format.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The message as the line must show it, worked out byte by byte.
std::string expected_message(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\t') {
      out += ' ';
    } else if (c == '\n') {
      out += "[BR]";
    } else if (c == '\r') {
      out += "[BR]";
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  std::uint32_t ts = 0;
  std::uint32_t aux = 0;
  std::memcpy(&ts, data, 4);
  std::memcpy(&aux, data + 4, 4);
  const std::uint8_t level = data[8];
  const std::size_t tag_count = data[9] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 10), size - 10);

  std::vector<std::string> tags;
  while (tags.size() < tag_count) {
    const auto cut = rest.find('\xFF');
    tags.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  std::string line;
  velk::logger::append_line(line, ts, aux, level, tags, rest);

  check(!line.empty() && line.back() == '\n');
  const std::string_view body(line.data(), line.size() - 1);
  check(body.find_first_of("\r\n") == std::string_view::npos);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab = body.find('\t'); tab != std::string_view::npos; tab = body.find('\t', start)) {
    fields.push_back(body.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(body.substr(start));
  check(fields.size() == 5);
  check(fields[0] == std::to_string(ts));
  check(fields[1] == std::to_string(aux));
  check(fields[2] == std::to_string(level));
  check(fields[4] == expected_message(rest));
  if (tag_count == 0) {
    check(fields[3] == "-");
  } else {
    // The tags' own commas are removed, so the field splits back into exactly the tags given.
    check(static_cast<std::size_t>(std::count(fields[3].begin(), fields[3].end(), ',')) == tag_count - 1);
  }
  return 0;
}
