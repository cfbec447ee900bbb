#include "host/worker_count.hpp"

#include <charconv>
#include <cstring>
#include <thread>

namespace velk::host {

unsigned worker_count(const char* env_value) {
  if (env_value != nullptr) {
    unsigned value = 0;
    const char* end = env_value + std::strlen(env_value);
    auto [ptr, ec] = std::from_chars(env_value, end, value);
    if (ec == std::errc() && ptr == end && value >= 1 && value <= 1024) return value;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

}  // namespace velk::host
