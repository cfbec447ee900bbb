// Preloaded into the server by a test (LD_PRELOAD) to make its accepts fail as the kernel's can:
// the first VELK_ACCEPT_FAILURES calls of accept(2) and accept4(2) (every call when it is not
// set) fail with the error number VELK_ACCEPT_ERRNO, without taking a connection, so a connection
// waiting in the backlog is still there for the next call. That is what the kernel does for a
// lack of descriptors or memory and for lasting failures, not for an aborted connection (which it
// takes off the backlog).
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// Calls still to fail; negative: every call.
std::atomic<long> failures_left{[] {
  const char* count = std::getenv("VELK_ACCEPT_FAILURES");
  return count != nullptr ? std::atol(count) : -1L;
}()};

// The error to fail with, or 0 when none is set (every call then goes through).
int injected_error() {
  const char* number = std::getenv("VELK_ACCEPT_ERRNO");
  if (number == nullptr) return 0;
  if (failures_left.load(std::memory_order_relaxed) < 0) return std::atoi(number);
  for (long left = failures_left.load(std::memory_order_relaxed); left > 0;) {
    if (failures_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return std::atoi(number);
  }
  return 0;
}

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
  static auto* const next = next_definition<int(int, sockaddr*, socklen_t*)>("accept");
  if (const int error = injected_error()) {
    errno = error;
    return -1;
  }
  return next(fd, address, length);
}

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  static auto* const next = next_definition<int(int, sockaddr*, socklen_t*, int)>("accept4");
  if (const int error = injected_error()) {
    errno = error;
    return -1;
  }
  return next(fd, address, length, flags);
}
