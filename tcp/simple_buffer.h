#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/stream.h"
#include "tcp/tcp_errors.h"

namespace proxytest {

class TSimpleBuffer;

// Told how many bytes were removed from the front of a buffer.
using TBytesConsumedEvent = std::function<void(TSimpleBuffer* sender, int32_t count)>;

// A memory stream used as a byte queue: bytes are appended at the end and taken from the front.
class TSimpleBuffer : public platform::TMemoryStream {
 public:
  TSimpleBuffer() = default;

  // The first count bytes as a string, removed from the buffer. Raises ENotEnoughDataInBuffer
  // when fewer are held.
  virtual std::string TakeString(int32_t count);
  // Removes the first count bytes and fires OnBytesConsumed. Raises ENotEnoughDataInBuffer when
  // fewer are held.
  virtual void DiscardFront(int32_t count);

  // Appends bytes at the end, whatever the position; the position ends after them.
  void Append(const void* bytes, int32_t count);
  void Append(const std::string& bytes) {
    Append(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The whole content as a string (the position is not used or changed).
  std::string AsString();
  // The first byte not yet taken from the front.
  virtual char* UnreadStart() { return data_; }

  TBytesConsumedEvent OnBytesConsumed;
};

}  // namespace proxytest
