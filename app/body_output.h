#pragma once

#include <cstdint>
#include <ostream>

#include "platform/stream.h"

namespace proxytest {

// The reply body's way out of the command-line twin: every block the client reads goes to the
// output stream as it arrives, so memory stays flat however long the body is. The stream only
// moves forward; seeking reports the count written so far and a size change is ignored (the
// reader reserves room ahead in memory sinks, which has no meaning here).
class TBodyOutput : public platform::TStream {
 public:
  explicit TBodyOutput(std::ostream& out) : out_(out) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override { return written_; }
  void SetSize(int64_t size) override;

  // Bytes handed to the output stream so far.
  int64_t Written() const { return written_; }

 private:
  std::ostream& out_;
  int64_t written_ = 0;
};

}  // namespace proxytest
