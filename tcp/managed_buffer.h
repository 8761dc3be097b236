#pragma once

#include <cstdint>
#include <string>

#include "tcp/simple_buffer.h"

namespace proxytest {

// A byte queue that does not move bytes on every removal: consumed bytes stay at the front of
// the block (ConsumedCount), and the unread ones move to the block start only when more bytes
// are to go behind them, once PackThreshold and at least as many as are unread have been
// consumed. Size, positions and seeks are relative to the first unread byte.
class TManagedBuffer : public TSimpleBuffer {
 public:
  TManagedBuffer() = default;

  void DiscardFront(int32_t count) override;
  // Moves the unread bytes to the block start.
  void Compact();

  // The first unread byte.
  char* UnreadStart() override { return data_ + consumed_; }
  int32_t ConsumedCount() const { return static_cast<int32_t>(consumed_); }

  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override { return size_ - consumed_; }
  void SetSize(int64_t size) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Empties the whole buffer; reports nothing to OnBytesConsumed.
  void Clear() override;

  // Consumed bytes at the front are removed, before the buffer grows, once this many have
  // piled up and at least as many as are still unread.
  int32_t PackThreshold = 32768;

 private:
  // Compacts before the buffer grows to size (relative) when enough has been consumed.
  void PackBeforeGrowing(int64_t size);

  int64_t consumed_ = 0;
};

}  // namespace proxytest
