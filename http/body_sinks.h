#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/exception.h"
#include "platform/stream.h"

// Sinks that bound what a reply body can make the client hold in memory.
namespace proxytest {

// The most a body taken as text (GetAsText, PostFormAsText, the window's memo) may have by
// default: far beyond any page the tool is meant to show, far below what would exhaust memory.
// A body streamed to a caller's stream has no such bound.
inline constexpr int64_t kDefaultMaxTextBodyBytes = 32 << 20;

// A body taken as text passed its bound; the request fails.
class ETextBodyTooLarge : public EException {
 public:
  explicit ETextBodyTooLarge(int64_t limit);
  int64_t Limit;
};

// A string stream that refuses to grow beyond a limit: a write past it raises
// ETextBodyTooLarge, so an endless body ends the call instead of taking all memory.
class TTextBodySink : public platform::TStringStream {
 public:
  explicit TTextBodySink(int64_t limit) : limit_(limit) {}

  int32_t Write(const void* buffer, int32_t count) override;
  // Room reserved ahead is held to the limit as well.
  void SetSize(int64_t size) override;

 private:
  int64_t limit_;
};

// The discard sink stopped the read: more bytes came than it may drain, or the time passed.
// Whoever read into it closes the connection, whose unread rest belongs to no one.
class EDiscardLimitReached : public EException {
 public:
  EDiscardLimitReached() : EException("The discarded reply body was cut short.") {}
};

// A sink for a body the client throws away (an error reply kept for its details, a 401 or 407
// before the retry, a redirect): it keeps the first keep bytes, counts the rest without
// storing it, and raises EDiscardLimitReached once more than limit bytes have come or the
// time given has passed since it was made.
class TDiscardSink : public platform::TStream {
 public:
  using Clock = std::chrono::steady_clock;

  TDiscardSink(int64_t keep, int64_t limit, int32_t time_limit_ms);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override { return position_; }
  // The reader's reservations are ignored; a cut back to an earlier size is followed.
  void SetSize(int64_t size) override;

  // The first keep bytes of the body.
  const std::string& Kept() const { return kept_; }

 private:
  int64_t keep_;
  int64_t limit_;
  Clock::time_point deadline_;
  std::string kept_;
  int64_t position_ = 0;  // bytes of the body so far
};

}  // namespace proxytest
