#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace proxytest {

// A read-only stream over a caller's block: it neither copies, grows, writes nor frees the block.
// The block must outlive the stream's reads.
class TReadMemoryStream : public platform::TMemoryStream {
 public:
  TReadMemoryStream() = default;
  TReadMemoryStream(const void* block, int32_t size) { SetBlock(block, size); }
  ~TReadMemoryStream() override;

  // Points the stream at the block and seeks to its start.
  void SetBlock(const void* block, int32_t size);

  // Writes nothing and returns 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // The size of a borrowed block cannot change.
  void SetSize(int64_t size) override;
  // Forgets the block (never frees it).
  void Clear() override;
};

}  // namespace proxytest
