#pragma once

#include <cstdint>
#include <ostream>

#include "app/front_end_errors.h"
#include "platform/stream.h"

namespace proxytest {

// The reply body's way out of the command-line twin: every block the client reads goes to the
// output stream as it arrives, so memory stays flat however long the body is. The stream only
// moves forward; seeking reports the count written so far and a size change is ignored (the
// reader reserves room ahead in memory sinks, which has no meaning here). Every write is
// checked, and so is the final flush: a failure raises EBodyOutputError with the system's
// reason.
class TBodyOutput : public platform::TStream {
 public:
  explicit TBodyOutput(std::ostream& out) : out_(out) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override { return written_; }
  void SetSize(int64_t size) override;

  // Flushes the output stream; EBodyOutputError when the bytes could not all be written.
  void Finish();

  // Bytes handed to the output stream so far.
  int64_t Written() const { return written_; }

 private:
  [[noreturn]] void RaiseWriteFailure(int error);

  std::ostream& out_;
  int64_t written_ = 0;
};

}  // namespace proxytest
