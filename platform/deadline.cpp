#include "platform/deadline.h"

#include <algorithm>

#include "platform/time_limits.h"

namespace proxytest::platform {

TDeadline::TDeadline(int32_t limit_ms)
    : limit_ms_(limit_ms), end_(Clock::now() + std::chrono::milliseconds(std::max(0, limit_ms))) {}

int32_t TDeadline::LeftMs() const {
  if (Unlimited()) return NoTimeLimit;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - Clock::now());
  // A part of a millisecond still left is waited as one, so a wait never returns early.
  return static_cast<int32_t>(std::max<int64_t>(0, (left.count() + 999) / 1000));
}

}  // namespace proxytest::platform
