#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "logger/config.hpp"
#include "logger/result.hpp"

namespace velk::logger {

// Checks that a source name maps to a directory: split at ".", no empty part, no "/" or "\" in a
// part (InvalidSrc), and at most three parts (SrcTooDeep). The part checks come first.
Result<> validate_source(std::string_view src);

// Name of the day's file for a wall-clock time: UTC month and day, "MM-DD.log".
std::string day_file_name(std::uint64_t unix_secs);

// Maps records to files: log_dir/part1[/part2[/part3]]/MM-DD.log.
// Paths are plain strings built from one normalised root, so comparing them byte by byte is the
// same as comparing them component by component.
class PathLayout {
 public:
  explicit PathLayout(const std::filesystem::path& log_dir);

  // Checks `src` as validate_source does and, when it is valid, appends its file for the day of
  // `unix_secs` to `out`. Each thread remembers the last source it mapped, so a thread that keeps
  // logging to one source skips both the checks and the building.
  Result<> append_source_file(std::string& out, std::string_view src, std::uint64_t unix_secs) const;

 private:
  // Appends the file of a validated source for the day of `unix_secs` to `out`.
  void append_file_path(std::string& out, std::string_view src, std::uint64_t unix_secs) const;

  std::string root_;  // log_dir without repeated or trailing slashes
  std::uint64_t id_;  // tells this layout's entries in the per-thread memory from another's
};

}  // namespace velk::logger
