#pragma once
// Decodes a gzip file with zlib, as a client would: for tests that compare the compressed and the
// plain answers. nullopt when the bytes are not one complete, intact gzip file (a bad CRC or
// length, bytes after its end, a cut-off stream).
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace velk::test {

inline std::optional<std::string> gunzip(std::string_view gz) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  stream.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    char chunk[65536];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace velk::test
