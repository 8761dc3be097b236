#pragma once

#include <chrono>
#include <cstdint>

namespace proxytest::platform {

// One deadline for a step of several waits: each wait is given the time left, so a peer that
// answers slowly, a byte at a time, cannot stretch the step beyond its limit.
class TDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A limit of 0 or below (0, DefaultTimeLimit, NoTimeLimit) means no deadline.
  explicit TDeadline(int32_t limit_ms);

  bool Unlimited() const { return limit_ms_ <= 0; }
  // The limit it was made with.
  int32_t LimitMs() const { return limit_ms_; }
  // Milliseconds left, 0 once passed; NoTimeLimit when there is no deadline.
  int32_t LeftMs() const;
  bool Passed() const { return !Unlimited() && LeftMs() == 0; }

 private:
  int32_t limit_ms_;
  Clock::time_point end_;
};

}  // namespace proxytest::platform
