#pragma once
// A test suite that shares one running server: started on a temporary directory before the suite's
// first test and stopped after its last, so each test talks to it over `socket_`.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/support/server_process.hpp"

namespace velk::test {

class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    server_ = std::make_unique<ServerProcess>(dir_->path());
    socket_ = server_->default_socket_path();
    ASSERT_TRUE(server_->wait_listening(socket_)) << server_->stderr_text();
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<ServerProcess> server_;
  static inline std::string socket_;
};

}  // namespace velk::test
