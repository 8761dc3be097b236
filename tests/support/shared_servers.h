#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace proxytest::test {

// A suite whose real servers start once for all its tests, as one TServers object built by
// SetUpTestSuite and destroyed by TearDownTestSuite. A start that fails is reported by every test
// of the suite with the reason, instead of ending the test program.
template <class TServers>
class TSharedServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      servers_ = new TServers();
    } catch (const std::exception& error) {
      setup_error_ = new std::string(error.what());
    }
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
    delete setup_error_;
    setup_error_ = nullptr;
  }
  // A suite's own SetUp calls this first and returns when it failed (HasFatalFailure()).
  void SetUp() override {
    ASSERT_EQ(setup_error_, nullptr) << *setup_error_;
    ASSERT_NE(servers_, nullptr);
  }

  static TServers& S() { return *servers_; }

 private:
  static inline TServers* servers_ = nullptr;
  static inline std::string* setup_error_ = nullptr;
};

}  // namespace proxytest::test
