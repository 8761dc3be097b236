#include "tcp/managed_buffer.h"

#include <algorithm>
#include <cstring>

namespace proxytest {

void TManagedBuffer::DiscardFront(int32_t count) {
  if (count > Size()) throw ENotEnoughDataInBuffer();
  if (count == Size()) {
    // Everything read: forget the block's content instead of moving anything.
    size_ = 0;
    position_ = 0;
    consumed_ = 0;
  } else if (count > 0) {
    consumed_ += count;
    position_ = std::max(position_, consumed_);
  }
  if (OnBytesConsumed) OnBytesConsumed(this, count);
}

void TManagedBuffer::Compact() {
  if (consumed_ <= 0) return;
  std::memmove(data_, data_ + consumed_, static_cast<size_t>(size_ - consumed_));
  size_ -= consumed_;
  position_ = std::max<int64_t>(position_ - consumed_, 0);
  consumed_ = 0;
}

int64_t TManagedBuffer::Seek(int64_t offset, platform::TSeekOrigin origin) {
  switch (origin) {
    case platform::TSeekOrigin::soBeginning:
      position_ = offset + consumed_;
      break;
    case platform::TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case platform::TSeekOrigin::soEnd:
      position_ = size_ + offset;
      break;
  }
  position_ = std::max(position_, consumed_);
  return position_ - consumed_;
}

void TManagedBuffer::SetSize(int64_t size) {
  PackBeforeGrowing(size);
  TSimpleBuffer::SetSize(size + consumed_);
}

int32_t TManagedBuffer::Write(const void* buffer, int32_t count) {
  if (count > 0) PackBeforeGrowing(position_ - consumed_ + count);
  return TSimpleBuffer::Write(buffer, count);
}

// Moving the unread bytes costs no more than was consumed since the last move, so that a large
// buffer taken in small pieces is not moved again and again; moved only when the buffer grows,
// they are the few left of a receive once its whole pieces are taken (a chunked body's part
// chunk), not the pieces still to be taken.
void TManagedBuffer::PackBeforeGrowing(int64_t size) {
  const int64_t unread = Size();
  if (size > unread && consumed_ >= PackThreshold && consumed_ >= unread) Compact();
}

void TManagedBuffer::Clear() {
  TSimpleBuffer::Clear();
  consumed_ = 0;
}

}  // namespace proxytest
