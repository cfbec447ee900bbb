// Preloaded into the server by a test (LD_PRELOAD) to count its socket reads and writes: every
// call of recv(2) and recvmsg(2), and of sendmsg(2) and sendfile(2), with those of each kind that
// were refused because the socket had nothing to read or no room (EAGAIN). The counts are written
// as "<reads> <reads refused> <writes> <writes refused>" to the file named by
// VELK_SOCKET_CALL_COUNT_FILE when the process exits.
#include <dlfcn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

struct Counts {
  std::atomic<long> calls{0};
  std::atomic<long> refused{0};

  void add(ssize_t result) {
    const int error = errno;
    calls.fetch_add(1, std::memory_order_relaxed);
    if (result < 0 && (error == EAGAIN || error == EWOULDBLOCK))
      refused.fetch_add(1, std::memory_order_relaxed);
    errno = error;
  }
};

Counts reads;
Counts writes;

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_counts() {
  const char* path = std::getenv("VELK_SOCKET_CALL_COUNT_FILE");
  if (path == nullptr) return;
  if (FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%ld %ld %ld %ld\n", reads.calls.load(), reads.refused.load(), writes.calls.load(),
                 writes.refused.load());
    std::fclose(out);
  }
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static auto* const next = next_definition<ssize_t(int, void*, size_t, int)>("recv");
  const ssize_t result = next(fd, buffer, size, flags);
  reads.add(result);
  return result;
}

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static auto* const next = next_definition<ssize_t(int, msghdr*, int)>("recvmsg");
  const ssize_t result = next(fd, message, flags);
  reads.add(result);
  return result;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto* const next = next_definition<ssize_t(int, const msghdr*, int)>("sendmsg");
  const ssize_t result = next(fd, message, flags);
  writes.add(result);
  return result;
}

extern "C" ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
  static auto* const next = next_definition<ssize_t(int, int, off_t*, size_t)>("sendfile");
  const ssize_t result = next(out_fd, in_fd, offset, count);
  writes.add(result);
  return result;
}
