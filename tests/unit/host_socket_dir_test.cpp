// Where the socket goes, from the environment, and the runtime's thread count.
#include <gtest/gtest.h>

#include <thread>

#include "host/fatal_error.hpp"
#include "host/socket_dir.hpp"
#include "host/worker_count.hpp"

namespace {

using velk::host::join_path;
using velk::host::service_dir_from;

// Joins the two steps, choosing the directory and appending the socket's name, so each row
// compares one complete path.
TEST(SocketDirTest, ServiceDirectoryAndSocketPath) {
  struct Case {
    const char* socket_dir;
    const char* home;
    std::string socket_path;
  };
  // An empty first value still counts as set and gives a relative path, while one that is not
  // UTF-8 falls back to the home directory. A trailing slash on the first value is not doubled,
  // but one on the home value stays and shows as "//".
  const std::vector<Case> cases = {
      {"/run/user/1000/velk/sockets", nullptr, "/run/user/1000/velk/sockets/velk_embedder/ui.sock"},
      {"/tmp/s/", "/home/ann", "/tmp/s/velk_embedder/ui.sock"},
      {"", "/home/ann", "velk_embedder/ui.sock"},
      {" rel dir ", nullptr, " rel dir /velk_embedder/ui.sock"},
      {nullptr, "/home/ann", "/home/ann/velk/var/sockets/velk_embedder/ui.sock"},
      {nullptr, "/home/ann/", "/home/ann//velk/var/sockets/velk_embedder/ui.sock"},
      {"/bad\xFF", "/home/ann", "/home/ann/velk/var/sockets/velk_embedder/ui.sock"},
      {nullptr, "", "/velk/var/sockets/velk_embedder/ui.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket_path);
    EXPECT_EQ(join_path(service_dir_from(c.socket_dir, c.home), "ui.sock"), c.socket_path);
  }
}

TEST(SocketDirTest, NoUsableHomeIsFatal) {
  // The cast gives both list elements the type const char*, without which the loop's list type
  // could not be deduced. The second value ends in a lone UTF-8 lead byte.
  for (const char* home : {static_cast<const char*>(nullptr), "/home/\xC3"}) {
    try {
      service_dir_from(nullptr, home);
      ADD_FAILURE() << "no fatal error";
    } catch (const velk::host::FatalError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("HOME must be set: ", 0), 0u) << e.what();
    }
  }
  // A usable first value is enough; the missing home is then no error.
  EXPECT_NO_THROW(service_dir_from("/s", nullptr));
}

TEST(WorkerCountTest, OverrideOrHalfTheProcessors) {
  // The test runs without a narrowed CPU affinity, so that is every online processor.
  const unsigned half = (std::max(1u, std::thread::hardware_concurrency()) + 1) / 2;
  struct Case {
    const char* value;
    unsigned count;
  };
  // Half is rounded up, so 5 processors give 3 and 1 gives 1. Zero, negative, non-numeric,
  // trailing-space and oversized values are ignored in favour of that default, not clamped.
  for (const Case& c : {Case{"3", 3}, Case{"1", 1}, Case{nullptr, half}, Case{"0", half}, Case{"-2", half},
                        Case{"x", half}, Case{"4 ", half}, Case{"100000", half}}) {
    EXPECT_EQ(velk::host::worker_count(c.value), c.count) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
