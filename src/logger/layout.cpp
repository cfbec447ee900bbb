/*
 * Turns a source name and a wall-clock second into the path of that source's log file for the UTC
 * day. A mapping first compares the request with the one its thread remembers; on a mismatch the
 * name must pass the checks before the path is rebuilt and stored. The stored path is then
 * appended to the caller's buffer. That memory is per thread, so mapping takes no lock, and an id
 * keeps layouts apart.
 */
#include "logger/layout.hpp"

#include <algorithm>
#include <atomic>

namespace velk::logger {
namespace {

struct MonthDay {
  unsigned month;
  unsigned day;
};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar), computed with
// integer arithmetic so the hot path needs no gmtime call.
MonthDay month_day_from_days(std::int64_t days) {
  // Moves day 0 to 1 March of year 0, so a leap day falls at the end of the counted year.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March here, 0 to 11. For 1970-01-01, day_of_year is 306, so mp is 10, day is
  // 1 and month is 10 - 9 = 1.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {month, day};
}

// Starts at 1 because id 0 marks an empty per-thread memory; only uniqueness matters, so relaxed
// order is enough.
std::atomic<std::uint64_t> next_layout_id{1};

std::string normalised_root(const std::string& dir) {
  std::string root;
  root.reserve(dir.size());
  for (const char c : dir) {
    if (c == '/' && !root.empty() && root.back() == '/') continue;
    root.push_back(c);
  }
  // The size test keeps a lone "/"; "//var//log/" becomes "/var/log".
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

Result<> validate_source(std::string_view src) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = src.find('.', start);
    const std::string_view part = src.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty name, a leading or trailing dot and "a..b" all yield an empty part.
    if (part.empty() || part.find_first_of("/\\") != std::string_view::npos) {
      return LoggerError::InvalidSrc{std::string(src)};
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts > kMaxSourceParts) return LoggerError::SrcTooDeep{std::string(src), parts};
  return {};
}

std::string day_file_name(std::uint64_t unix_secs) {
  const auto [month, day] = month_day_from_days(static_cast<std::int64_t>(unix_secs / 86400));
  std::string name = "MM-DD.log";
  name[0] = static_cast<char>('0' + month / 10);
  name[1] = static_cast<char>('0' + month % 10);
  name[3] = static_cast<char>('0' + day / 10);
  name[4] = static_cast<char>('0' + day % 10);
  return name;
}

PathLayout::PathLayout(const std::filesystem::path& log_dir)
    : root_(normalised_root(log_dir.string())), id_(next_layout_id.fetch_add(1, std::memory_order_relaxed)) {}

void PathLayout::append_file_path(std::string& out, std::string_view src, std::uint64_t unix_secs) const {
  // The day's name changes once a day; each logging thread keeps the last one it made.
  thread_local std::uint64_t cached_day = ~std::uint64_t{0};
  thread_local std::string cached_name;
  if (const std::uint64_t day = unix_secs / 86400; day != cached_day) {
    cached_name = day_file_name(unix_secs);
    cached_day = day;
  }
  out.append(root_);
  if (!root_.empty() && root_.back() != '/') out.push_back('/');
  // Dots are replaced only from here on, so a root such as "/var/log.d" keeps its own.
  const std::size_t parts_start = out.size();
  out.append(src);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(parts_start), out.end(), '.',
               '/');  // a directory per part
  out.push_back('/');
  out.append(cached_name);
}

Result<> PathLayout::append_source_file(std::string& out, std::string_view src,
                                        std::uint64_t unix_secs) const {
  struct LastSource {
    std::uint64_t layout_id = 0;  // 0: nothing remembered yet
    std::uint64_t day = 0;
    std::string src;
    std::string path;
  };
  thread_local LastSource last;
  const std::uint64_t day = unix_secs / 86400;
  if (last.layout_id != id_ || last.day != day || last.src != src) {
    // A refused name leaves both `out` and the remembered mapping as they were.
    if (auto valid = validate_source(src); !valid.ok()) return valid;
    last.layout_id = 0;  // stays unset should building the path throw
    last.path.clear();
    append_file_path(last.path, src, unix_secs);
    last.src.assign(src);
    last.day = day;
    last.layout_id = id_;
  }
  out.append(last.path);
  return {};
}

}  // namespace velk::logger
