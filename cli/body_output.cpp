#include "cli/body_output.h"

#include <cerrno>
#include <cstring>

namespace proxytest {

int32_t TBodyOutput::Read(void*, int32_t) {
  return 0;
}

int32_t TBodyOutput::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  errno = 0;
  out_.write(static_cast<const char*>(buffer), count);
  if (!out_) RaiseWriteFailure(errno);
  written_ += count;
  return count;
}

void TBodyOutput::Finish() {
  errno = 0;
  out_.flush();
  if (!out_) RaiseWriteFailure(errno);
}

void TBodyOutput::RaiseWriteFailure(int error) {
  const std::string reason = error != 0 ? std::strerror(error) : "the output refused it";
  throw EBodyOutputError("Cannot write the body: " + reason);
}

int64_t TBodyOutput::Seek(int64_t, platform::TSeekOrigin) {
  return written_;
}

void TBodyOutput::SetSize(int64_t) {}

}  // namespace proxytest
