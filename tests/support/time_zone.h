#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/environment_variable.h"

namespace proxytest::test {

// Runs a test under a fixed time zone and restores the previous one afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    PutVariable("TZ", tz);
    ReloadTimeZone();
  }
  ~TimeZone() {
    if (saved_) {
      PutVariable("TZ", *saved_);
    } else {
      DropVariable("TZ");
    }
    ReloadTimeZone();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace proxytest::test
