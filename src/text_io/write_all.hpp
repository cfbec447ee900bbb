#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace velk::text_io {

// How far a write_all got: `written` bytes went out before `error` stopped it (no error when
// every byte went out).
struct WriteAllResult {
  std::size_t written = 0;
  std::error_code error;
};

// Writes every byte of `bytes` to the descriptor, going on after partial writes and interrupted
// calls. A write that takes nothing stops with an I/O error rather than spinning.
WriteAllResult write_all(int fd, std::string_view bytes) noexcept;

// The same at the file offset `offset` (positioned writes: the descriptor's own position stays).
WriteAllResult write_all_at(int fd, std::string_view bytes, std::uint64_t offset) noexcept;

}  // namespace velk::text_io
