#include "host/worker_count.hpp"

#include <sched.h>

#include <charconv>
#include <cstring>
#include <thread>

namespace velk::host {

namespace {

// Processors this process may run on: its CPU affinity (a container or `taskset` narrows it),
// falling back to every online processor when the mask cannot be read.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1 : online;
}

}  // namespace

unsigned worker_count(const char* env_value) {
  if (env_value != nullptr) {
    unsigned value = 0;
    const char* end = env_value + std::strlen(env_value);
    auto [ptr, ec] = std::from_chars(env_value, end, value);
    if (ec == std::errc() && ptr == end && value >= 1 && value <= 1024) return value;
  }
  // Half the processors, rounded up: the only listener is a Unix socket, so every client (the
  // reverse proxy) runs on this machine and spends at least as much CPU per request as the server.
  // A loop per processor competes with it for every core, and each loop then sleeps and wakes
  // for nearly every request; on 2 processors, one loop served /health at 64 connections at
  // about 1.5 times the rate of two (bench/compare-nginx, the I/O thread count varied).
  return (available_processors() + 1) / 2;
}

}  // namespace velk::host
