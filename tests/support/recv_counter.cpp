// Preloaded into the server by a test (LD_PRELOAD) to count its socket reads: every call of
// recv(2) and recvmsg(2), and those that found nothing to read (EAGAIN). The counts are written,
// as "<calls> <would_block>", to the file named by VELK_RECV_COUNT_FILE when the process exits.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> calls{0};
std::atomic<long> would_block{0};

void count(ssize_t result) {
  const int error = errno;
  calls.fetch_add(1, std::memory_order_relaxed);
  if (result < 0 && (error == EAGAIN || error == EWOULDBLOCK))
    would_block.fetch_add(1, std::memory_order_relaxed);
  errno = error;
}

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_counts() {
  const char* path = std::getenv("VELK_RECV_COUNT_FILE");
  if (path == nullptr) return;
  if (FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%ld %ld\n", calls.load(), would_block.load());
    std::fclose(out);
  }
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static auto* const next = next_definition<ssize_t(int, void*, size_t, int)>("recv");
  const ssize_t result = next(fd, buffer, size, flags);
  count(result);
  return result;
}

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static auto* const next = next_definition<ssize_t(int, msghdr*, int)>("recvmsg");
  const ssize_t result = next(fd, message, flags);
  count(result);
  return result;
}
