#include "message/read_memory_stream.h"

namespace proxytest {

// The block belongs to the caller: forget it before the memory stream would free it.
TReadMemoryStream::~TReadMemoryStream() {
  Clear();
}

void TReadMemoryStream::SetBlock(const void* block, int32_t size) {
  // The memory stream's storage is mutable, but this stream never writes through it.
  data_ = static_cast<char*>(const_cast<void*>(block));
  size_ = block == nullptr ? 0 : size;
  capacity_ = size_;
  position_ = 0;
}

int32_t TReadMemoryStream::Write(const void*, int32_t) {
  return 0;
}

void TReadMemoryStream::SetSize(int64_t) {}

void TReadMemoryStream::Clear() {
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

}  // namespace proxytest
