#pragma once
// Runs the real server binary (path in VELK_UI_BINARY) in a temporary directory that serves as
// both HOME and the socket directory, with its output captured in files. A sanitizer build of the
// server that reports anything fails the test that ran it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace velk::test {

namespace fs = std::filesystem;

// True once a client can connect to the Unix socket at `path` (it is bound and listening).
inline bool can_connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class ServerProcess {
 public:
  struct Options {
    // Environment of the child, and nothing else is inherited. nullopt values are left unset.
    std::map<std::string, std::optional<std::string>> env;
    // Limit on open file descriptors in the child (soft and hard), when set.
    std::optional<rlim_t> max_open_files;
    // The soft limit alone, set after max_open_files, when set.
    std::optional<rlim_t> soft_open_files;
  };

  // Starts the binary with HOME and VELK_SOCKET_DIR pointing into `dir` unless `options.env`
  // says otherwise; stdout and stderr go to files in `dir`.
  ServerProcess(const fs::path& dir, Options options = {}) : dir_(dir) {
    const char* binary = std::getenv("VELK_UI_BINARY");
    if (binary == nullptr) throw std::runtime_error("VELK_UI_BINARY is not set");
    stdout_path_ = dir / "stdout.log";
    stderr_path_ = dir / "stderr.log";

    std::map<std::string, std::optional<std::string>> env{
        {"HOME", dir.string()},
        {"VELK_SOCKET_DIR", (dir / "sockets").string()},
        {"PATH", "/usr/bin:/bin"},
        {"NO_COLOR", "1"},
        {"VELK_EMBEDDER_UI_THREADS", "2"},
    };
    for (auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> env_strings;
    for (auto& [key, value] : env) {
      if (value) env_strings.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary_path = binary;
    char* argv[] = {binary_path.data(), nullptr};

    const int out_fd = ::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create output files");
    const fs::path workdir = dir;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Child: only async-signal-safe calls until exec.
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (::chdir(workdir.c_str()) != 0) ::_exit(126);
      if (options.max_open_files) {
        rlimit limit{*options.max_open_files, *options.max_open_files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (options.soft_open_files) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = *options.soft_open_files;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }

  ~ServerProcess() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // A race or a memory error in the server is written to its standard error, where no test
    // looks otherwise, and the server may go on running.
    const std::string errors = stderr_text();
    if (errors.find("Sanitizer") != std::string::npos) {
      ADD_FAILURE() << "the server's sanitizer reported:\n" << errors;
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The socket path under the default socket directory of the constructor.
  std::string default_socket_path() const {
    return (dir_ / "sockets" / "velk_embedder" / "ui.sock").string();
  }

  // Waits until `socket_path` accepts connections; false if the process exits or time runs out.
  bool wait_listening(const std::string& socket_path,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (can_connect(socket_path)) return true;
      if (poll_exit()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void send_signal(int signal_number) const { ::kill(pid_, signal_number); }

  // How many descriptors the running process has open.
  std::size_t open_descriptors() const {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      ++count;
    }
    return count;
  }

  // The exit status, waiting up to `limit`; nullopt when still running (or killed by a signal:
  // then -signal is returned).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = poll_exit()) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return poll_exit();
  }

  std::string stdout_text() const { return read_text_file(stdout_path_); }
  std::string stderr_text() const { return read_text_file(stderr_path_); }

 private:
  std::optional<int> poll_exit() {
    if (exit_status_) return exit_status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return exit_status_;
  }

  fs::path dir_;
  fs::path stdout_path_;
  fs::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace velk::test
