#include "host/descriptor_limit.hpp"

namespace velk::host {

std::optional<rlim_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  rlimit raised{limit.rlim_max, limit.rlim_max};
  // An unlimited hard limit is refused for the soft one (the kernel caps descriptors at
  // fs.nr_open); the old soft limit then stays.
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
  return raised.rlim_cur;
}

}  // namespace velk::host
