#include "http/body_sinks.h"

#include <algorithm>

#include "platform/text.h"

namespace proxytest {

ETextBodyTooLarge::ETextBodyTooLarge(int64_t limit)
    : EException("The reply body is larger than " + platform::IntToStr(limit) +
                 " bytes, the most a body taken as text may have"),
      Limit(limit) {}

int32_t TTextBodySink::Write(const void* buffer, int32_t count) {
  if (count > 0 && Position() + count > limit_) throw ETextBodyTooLarge(limit_);
  return TStringStream::Write(buffer, count);
}

void TTextBodySink::SetSize(int64_t size) {
  TStringStream::SetSize(std::min(size, limit_));
}

TDiscardSink::TDiscardSink(int64_t keep, int64_t limit, int32_t time_limit_ms)
    : keep_(keep),
      limit_(limit),
      deadline_(Clock::now() + std::chrono::milliseconds(time_limit_ms)) {}

int32_t TDiscardSink::Read(void*, int32_t) {
  return 0;
}

int32_t TDiscardSink::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (position_ < keep_) {
    const auto take = static_cast<size_t>(std::min<int64_t>(count, keep_ - position_));
    kept_.resize(static_cast<size_t>(position_));
    kept_.append(static_cast<const char*>(buffer), take);
  }
  position_ += count;
  if (position_ > limit_ || Clock::now() > deadline_) throw EDiscardLimitReached();
  return count;
}

int64_t TDiscardSink::Seek(int64_t, platform::TSeekOrigin) {
  return position_;
}

void TDiscardSink::SetSize(int64_t size) {
  if (size >= position_) return;
  position_ = std::max<int64_t>(size, 0);
  if (static_cast<int64_t>(kept_.size()) > position_) kept_.resize(static_cast<size_t>(position_));
}

}  // namespace proxytest
