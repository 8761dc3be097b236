#include "app/body_output.h"

namespace proxytest {

int32_t TBodyOutput::Read(void*, int32_t) {
  return 0;
}

int32_t TBodyOutput::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  out_.write(static_cast<const char*>(buffer), count);
  written_ += count;
  return count;
}

int64_t TBodyOutput::Seek(int64_t, platform::TSeekOrigin) {
  return written_;
}

void TBodyOutput::SetSize(int64_t) {}

}  // namespace proxytest
