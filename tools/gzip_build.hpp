#pragma once
// Compression of the built-in text at build time, with zlib at its highest level. The output
// depends only on the input and zlib's version: the gzip header carries no time and no name.
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::tools {

// `bytes` as one gzip file.
std::string gzip(std::string_view bytes);

// `bytes` as raw deflate blocks (no header, no trailer) that a gzip file can hold among other
// blocks: byte-aligned at the end and without references to bytes before them. `last` ends the
// deflate stream (the final block); otherwise the blocks end with a flush, so that more can
// follow.
std::string deflate_part(std::string_view bytes, bool last);

// The header of a gzip file whose blocks are put together from deflate_part pieces: the same ten
// bytes zlib writes for gzip().
std::string gzip_header();

std::uint32_t crc32_of(std::string_view bytes);

}  // namespace velk::tools
