#include "tcp/simple_buffer.h"

#include <algorithm>
#include <cstring>

namespace proxytest {

std::string TSimpleBuffer::TakeString(int32_t count) {
  if (count > Size()) throw ENotEnoughDataInBuffer();
  std::string bytes(UnreadStart(), static_cast<size_t>(std::max(count, 0)));
  DiscardFront(count);
  return bytes;
}

void TSimpleBuffer::DiscardFront(int32_t count) {
  if (count > size_) throw ENotEnoughDataInBuffer();
  if (count == size_) {
    size_ = 0;
    position_ = 0;
  } else if (count > 0) {
    std::memmove(data_, data_ + count, static_cast<size_t>(size_ - count));
    size_ -= count;
    position_ = std::max<int64_t>(position_ - count, 0);
  }
  if (OnBytesConsumed) OnBytesConsumed(this, count);
}

void TSimpleBuffer::Append(const void* bytes, int32_t count) {
  Seek(0, platform::TSeekOrigin::soEnd);
  WriteBuffer(bytes, count);
}

std::string TSimpleBuffer::AsString() {
  return std::string(UnreadStart(), static_cast<size_t>(Size()));
}

}  // namespace proxytest
