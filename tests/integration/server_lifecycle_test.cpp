// The server process as a whole: where the socket goes, stale sockets, the service directory's
// owner and permissions, fatal start-up failures (exit status 101 with their message), orderly
// shutdown on signals, and accept failures (paused over, or the end of the service with exit
// status 1, for a supervisor to restart it).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

namespace {

namespace fs = std::filesystem;
using velk::test::http_request;
using velk::test::ServerProcess;
using velk::test::TempDir;
using velk::test::UnixHttpClient;

// The statuses are compared exactly with wait_exit(): 101 marks a start-up that failed, 1 a
// service that ended because accepting failed, and 0 an orderly shutdown on a signal.
constexpr int kFatal = 101;
constexpr int kAcceptFailed = 1;

TEST(ServerLifecycleTest, SignalsShutDownInOrder) {
  struct Case {
    int signal_number;
    std::string message;
  };
  // Each signal gets its own directory and process, so the log lines and the socket file examined
  // belong to that signal alone.
  for (const Case& c : {Case{SIGTERM, "Received SIGTERM, shutting down..."},
                        Case{SIGINT, "Received SIGINT, shutting down..."}}) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    ServerProcess server(dir.path());
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    // An idle keep-alive connection must not hold the shutdown up.
    UnixHttpClient idle(socket);
    // A full answer proves that the server has accepted this connection and holds it open when the
    // signal arrives. A mere connect could still be waiting in the listen queue.
    EXPECT_EQ(idle.request("GET", "/health").status, 200u);

    server.send_signal(c.signal_number);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(socket));
    // Output is read only after wait_exit(), when the process can write no more, so the clean-up
    // line cannot be missed by reading too early.
    const auto out = server.stdout_text();
    const auto listening = out.find("velk_embedder_ui listening on unix:" + socket);
    const auto received = out.find(c.message);
    const auto cleaning = out.find("Cleaning up socket: " + socket);
    // A missing line gives npos, the largest size_t, so the order checks alone would not notice
    // it: with no clean-up line, received < cleaning still holds. Each position is therefore
    // checked against npos first.
    EXPECT_NE(listening, std::string::npos) << out;
    EXPECT_NE(received, std::string::npos) << out;
    EXPECT_NE(cleaning, std::string::npos) << out;
    EXPECT_LT(listening, received);
    EXPECT_LT(received, cleaning);
    EXPECT_TRUE(idle.closed_by_peer());
  }
}

// Accepts that fail as the kernel's can (tests/support/accept_failure.cpp, preloaded). One that
// means "not now" pauses the accepting, logged once, and the server then serves; any other ends
// the service in order (socket removed, clean-up logged) with a status that is neither success
// nor the start-up failure a restart would not cure.
TEST(ServerLifecycleTest, AcceptFailuresArePausedOverOrEndTheServiceForARestart) {
  struct Case {
    std::string name;
    int error;
    bool lasting;
  };
  const std::vector<Case> cases = {
      {"not permitted", EPERM, true},
      {"invalid argument", EINVAL, true},
      {"out of descriptors", EMFILE, false},
      {"out of kernel memory", ENOMEM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The settings for the preloaded library travel in the child's environment, with the error as
    // a decimal errno. AddressSanitizer by default objects to a library loaded ahead of its
    // runtime, so verify_asan_link_order=0 lets a sanitized server start with the preload in
    // place.
    ServerProcess server(dir.path(), {.env = {{"LD_PRELOAD", VELK_ACCEPT_FAILURE},
                                              {"VELK_ACCEPT_ERRNO", std::to_string(c.error)},
                                              {"VELK_ACCEPT_FAILURES", "3"},
                                              {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                      .max_open_files = {},
                                      .soft_open_files = {}});
    const auto socket = server.default_socket_path();
    // The expected text takes the system's own wording for the errno, so it is not tied to one C
    // library's messages.
    const std::string logged = "Unix socket accept error: " + std::system_category().message(c.error);
    if (c.lasting) {
      // There is no wait for listening here: the server may be gone before a connection attempt
      // succeeds. That it did listen is read from its output instead.
      EXPECT_EQ(server.wait_exit(), kAcceptFailed) << server.stderr_text();
      EXPECT_FALSE(fs::exists(socket));
      const auto out = server.stdout_text();
      EXPECT_LT(out.find("velk_embedder_ui listening on unix:" + socket),
                out.find("Cleaning up socket: " + socket))
          << out;
      // The comparison above fails when the listening line is absent, but passes when the clean-up
      // line is, since npos is greater than any position. This check covers that second case.
      EXPECT_NE(out.find("Cleaning up socket: " + socket), std::string::npos) << out;
    } else {
      ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
      EXPECT_EQ(http_request(socket, "GET", "/health").status, 200u);
      server.send_signal(SIGTERM);
      EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
    }
    const auto errors = server.stderr_text();
    EXPECT_NE(errors.find(logged), std::string::npos) << errors;
    // Equal first and last positions mean a single occurrence. They are also equal, both npos,
    // when there is none, which the check before rules out.
    EXPECT_EQ(errors.find(logged), errors.rfind(logged)) << "logged more than once:\n" << errors;
  }
}

TEST(ServerLifecycleTest, SocketLocationFollowsTheEnvironment) {
  TempDir dir;
  struct Case {
    std::string name;
    // nullopt leaves the variable unset, which differs from the empty string: unset falls back to
    // HOME, while empty is used as a relative directory.
    std::optional<std::string> socket_dir;
    std::string home;
    fs::path expected;
  };
  // Each case has a HOME of its own, so a server that wrongly fell back to it would listen at a
  // path other than the expected one and the wait would fail. The last case also relies on the
  // server running with the test directory as its working directory.
  const std::vector<Case> cases = {
      {"socket dir, missing parents created", (dir.path() / "a/b/c").string(), (dir.path() / "h1").string(),
       dir.path() / "a/b/c/velk_embedder/ui.sock"},
      {"socket dir with trailing slash", (dir.path() / "t").string() + "/", (dir.path() / "h2").string(),
       dir.path() / "t/velk_embedder/ui.sock"},
      {"HOME fallback", std::nullopt, (dir.path() / "home").string(),
       dir.path() / "home/velk/var/sockets/velk_embedder/ui.sock"},
      {"socket dir not UTF-8 falls back to HOME", (dir.path() / "bad\xFF").string(),
       (dir.path() / "home2").string(), dir.path() / "home2/velk/var/sockets/velk_embedder/ui.sock"},
      {"empty socket dir is the working directory", "", (dir.path() / "h3").string(),
       dir.path() / "velk_embedder/ui.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess::Options options;
    options.env["VELK_SOCKET_DIR"] = c.socket_dir;
    options.env["HOME"] = c.home;
    ServerProcess server(dir.path(), options);
    ASSERT_TRUE(server.wait_listening(c.expected.string())) << server.stderr_text();
    EXPECT_EQ(http_request(c.expected.string(), "GET", "/health").status, 200u);
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
  }
}

TEST(ServerLifecycleTest, StaleSocketIsReplaced) {
  TempDir dir;
  // The server below is started without options, so this path has to match the socket location
  // ServerProcess gives it by default. If that default changes, the stale file would no longer be
  // in the server's way.
  const fs::path service_dir = dir.path() / "sockets" / "velk_embedder";
  fs::create_directories(service_dir);
  const std::string socket = (service_dir / "ui.sock").string();
  // A socket file bound by a process that is gone (nothing listens on it).
  {
    // Binding creates the socket file and closing the descriptor does not remove it. A later bind
    // to the same path fails with EADDRINUSE until the file is unlinked, which is what the server
    // has to deal with.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  ServerProcess server(dir.path());
  ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
  EXPECT_EQ(http_request(socket, "GET", "/health").status, 200u);
}

TEST(ServerLifecycleTest, FatalStartUpFailures) {
  TempDir dir;
  const fs::path blocker = dir.path() / "plain-file";
  { std::ofstream(blocker) << "x"; }
  // Socket dirs giving socket paths of exactly 107 and 108 bytes.
  const std::string suffix = "/velk_embedder/ui.sock";
  // Pads one directory name with 'd' until directory plus suffix has the wanted length. The suffix
  // is 22 bytes, so for a base of 20 and a length of 107 it adds 107 - 20 - 22 = 65. The
  // subtraction is unsigned: the base must not exceed length - 22, or 85 bytes for 107.
  auto dir_for_length = [&](std::size_t length) {
    std::string base = (dir.path() / "").string();
    return base + std::string(length - base.size() - suffix.size(), 'd');
  };
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> message;  // nullopt: starts fine
    std::optional<std::string> no_file;  // a path that must not exist afterwards
  };
  // The two lengths straddle the limit of sun_path, which on Linux has 108 bytes: a path of 107
  // leaves room for the terminating NUL, one of 108 does not. "Directory cannot be created" works
  // by asking for a directory beneath a plain file.
  const std::vector<Case> cases = {
      {"HOME unset",
       {{"VELK_SOCKET_DIR", std::nullopt}, {"HOME", std::nullopt}},
       "HOME must be set",
       std::nullopt},
      {"HOME not UTF-8",
       {{"VELK_SOCKET_DIR", std::nullopt}, {"HOME", "/tmp/\xC3"}},
       "HOME must be set",
       std::nullopt},
      {"directory cannot be created",
       {{"VELK_SOCKET_DIR", (blocker / "sub").string()}},
       "Failed to create service socket directory",
       std::nullopt},
      {"socket path of 108 bytes",
       {{"VELK_SOCKET_DIR", dir_for_length(108)}},
       "Failed to bind Unix socket",
       dir_for_length(108) + suffix},
      {"socket path of 107 bytes", {{"VELK_SOCKET_DIR", dir_for_length(107)}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(dir.path(), {.env = c.env, .max_open_files = {}, .soft_open_files = {}});
    if (!c.message) {
      // The path is fixed to the 107-byte case, the only one without a message. Another case that
      // is meant to start would need its own expected path here.
      ASSERT_TRUE(server.wait_listening(dir_for_length(107) + suffix)) << server.stderr_text();
      continue;
    }
    EXPECT_EQ(server.wait_exit(), kFatal);
    EXPECT_NE(server.stderr_text().find(*c.message), std::string::npos) << server.stderr_text();
    if (c.no_file) {
      EXPECT_FALSE(fs::exists(*c.no_file));
    }
  }
}

// Runs the binary with VELK_SOCKET_DIR=`socket_dir` and reports the exit status (nullopt when it
// came up listening) and the standard error.
struct StartOutcome {
  std::optional<int> status;
  std::string stderr_text;
};
StartOutcome start_with_socket_dir(const fs::path& home, const fs::path& socket_dir) {
  ServerProcess server(
      home, {.env = {{"VELK_SOCKET_DIR", socket_dir.string()}}, .max_open_files = {}, .soft_open_files = {}});
  // A server that comes up is also shut down and its exit checked, so callers get its complete
  // standard error. One that does not come up is expected to exit by itself, and its status is
  // returned.
  if (server.wait_listening((socket_dir / "velk_embedder/ui.sock").string())) {
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    return {std::nullopt, server.stderr_text()};
  }
  return {server.wait_exit(), server.stderr_text()};
}

TEST(ServerLifecycleTest, ServiceDirectoryIsNeverLeftWritableByOthers) {
  TempDir dir;
  // Created under a umask of 0: the parents and the service directory still shut others out.
  {
    // The umask is inherited by the child, so it is set before the server starts. At 0 it masks
    // nothing, and the 0775 expected below can only come from the server. It belongs to the whole
    // test process, hence the restoring straight after, before any check.
    const mode_t old_mask = ::umask(0);
    const auto outcome = start_with_socket_dir(dir.path(), dir.path() / "fresh/sockets");
    ::umask(old_mask);
    EXPECT_EQ(outcome.status, std::nullopt) << outcome.stderr_text;
    for (const char* created : {"fresh", "fresh/sockets", "fresh/sockets/velk_embedder"}) {
      EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path() / created).permissions()), 0775u) << created;
    }
  }
  // An existing one of the server's own that others may write to is tightened, with a warning.
  const fs::path open_dir = dir.path() / "open/velk_embedder";
  fs::create_directories(open_dir);
  // Set explicitly because create_directories is subject to the umask. The start is thus 0777, and
  // removing write permission for others (0002) gives the 0775 expected; the group keeps its write
  // permission.
  fs::permissions(open_dir, fs::perms::all);
  const auto outcome = start_with_socket_dir(dir.path(), dir.path() / "open");
  EXPECT_EQ(outcome.status, std::nullopt) << outcome.stderr_text;
  EXPECT_EQ(static_cast<unsigned>(fs::status(open_dir).permissions()), 0775u);
  EXPECT_NE(outcome.stderr_text.find("was writable by others; that permission is removed"), std::string::npos)
      << outcome.stderr_text;
}

TEST(ServerLifecycleTest, ServiceDirectoryOfAnotherUserOrALinkIsFatal) {
  TempDir dir;
  const fs::path own = dir.path() / "own";
  fs::create_directory(own);
  fs::create_directories(dir.path() / "linked");
  // The link's target belongs to the same user as the server, so a refusal here is due to the link
  // itself and not to ownership.
  fs::create_directory_symlink(own, dir.path() / "linked/velk_embedder");
  const bool root = ::geteuid() == 0;
  const fs::path foreign = dir.path() / "foreign/velk_embedder";
  // Giving a directory to another user takes root, so these set-ups and their cases exist only
  // then. The id must differ from the server's own and match the number in the expected message.
  if (root) {
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    fs::create_directories(dir.path() / "to-foreign");
    fs::create_directory_symlink(foreign, dir.path() / "to-foreign/velk_embedder");
  }
  struct Case {
    std::string socket_dir;
    std::string reason;
    fs::path untouched;  // the directory the server must leave without a socket
  };
  std::vector<Case> cases = {{"linked", "is a symbolic link", own}};
  if (root) {
    cases.push_back({"foreign", "belongs to user 65534", foreign});
    // This one is both a link and leads to another user's directory; the link must be the reason
    // reported.
    cases.push_back({"to-foreign", "is a symbolic link", foreign});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket_dir);
    const auto outcome = start_with_socket_dir(dir.path(), dir.path() / c.socket_dir);
    EXPECT_EQ(outcome.status, kFatal);
    EXPECT_NE(outcome.stderr_text.find("Failed to create service socket directory: "), std::string::npos)
        << outcome.stderr_text;
    EXPECT_NE(outcome.stderr_text.find(c.reason), std::string::npos) << outcome.stderr_text;
    // For the links this looks in the target, where a socket created through the link would have
    // landed.
    EXPECT_FALSE(fs::exists(c.untouched / "ui.sock"));
  }
  // The skip comes last so that the link case has already run and been checked without root.
  if (!root) GTEST_SKIP() << "only the link was tried: a directory of another user needs root to set up";
}

}  // namespace
