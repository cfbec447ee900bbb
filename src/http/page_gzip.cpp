#include "http/page_gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "http/embedded.hpp"

namespace velk::http {

namespace {

constexpr std::size_t kStoredBlockMax = 65535;

void append_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC-32 of a text made of a text with CRC `first` followed by `second_length` bytes with
// CRC `second`.
std::uint32_t crc_joined(std::uint32_t first, std::uint32_t second, std::size_t second_length) {
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

}  // namespace

std::string stored_blocks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 5 * (bytes.size() / kStoredBlockMax + 1));
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), kStoredBlockMax);
    // Not final, stored; the rest of the header byte is padding to the byte boundary.
    out += '\0';
    append_le(out, static_cast<std::uint32_t>(length), 2);
    append_le(out, static_cast<std::uint32_t>(~length & 0xffff), 2);
    out.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return out;
}

std::string page_gzip_trailer(std::string_view escaped) {
  const auto& parts = embedded::kPageParts;
  const std::uint32_t escaped_crc = crc_of(escaped);
  std::uint32_t crc = parts[0].crc32;
  crc = crc_joined(crc, escaped_crc, escaped.size());
  crc = crc_joined(crc, parts[1].crc32, parts[1].text.size());
  crc = crc_joined(crc, escaped_crc, escaped.size());
  crc = crc_joined(crc, parts[2].crc32, parts[2].text.size());
  const std::size_t length =
      parts[0].text.size() + parts[1].text.size() + parts[2].text.size() + 2 * escaped.size();
  std::string out;
  append_le(out, crc, 4);
  append_le(out, static_cast<std::uint32_t>(length), 4);  // the length modulo 2^32
  return out;
}

}  // namespace velk::http
