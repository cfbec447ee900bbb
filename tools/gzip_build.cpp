#include "gzip_build.hpp"

#include <zlib.h>

#include <cstdlib>
#include <iostream>

namespace velk::tools {

namespace {

// zlib's largest window and memory level: the smallest output it can make.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 9;

// Compresses `bytes` with the stream set up by `window_bits` (31: gzip wrapper, -15: raw) and
// ends it with `flush`.
std::string deflate_with(std::string_view bytes, int window_bits, int flush) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::cerr << "embed_assets: deflateInit2 failed\n";
    std::exit(1);
  }
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, flush);
  const bool complete = flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
  if (!complete || stream.avail_out == 0) {
    std::cerr << "embed_assets: deflate failed\n";
    std::exit(1);
  }
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string gzip(std::string_view bytes) { return deflate_with(bytes, kWindowBits + 16, Z_FINISH); }

std::string deflate_part(std::string_view bytes, bool last) {
  return deflate_with(bytes, -kWindowBits, last ? Z_FINISH : Z_SYNC_FLUSH);
}

std::string gzip_header() {
  // Magic, deflate, no flags, no time, "slowest compression", Unix: what zlib writes at level 9.
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace velk::tools
