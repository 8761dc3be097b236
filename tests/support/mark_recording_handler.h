#pragma once

#include <cstdint>
#include <vector>

#include "socket/io_handler_socket.h"

namespace proxytest::test {

// A socket IO handler that records every receive low-water mark the connection asks for, with
// the bytes received before it.
class MarkRecordingHandler : public TIOHandlerSocket {
 public:
  using TIOHandlerSocket::TIOHandlerSocket;
  void SetReceiveLowWater(int32_t bytes) override;
  int32_t ReceiveBytes(void* buffer, int32_t count) override;
  bool ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms, int32_t& got) override;

  struct Mark {
    int32_t bytes;
    int64_t received_before;
  };
  std::vector<Mark> marks;
  int64_t received = 0;
  // Up to this many bytes in all, every receive waits (a try without waiting finds nothing)
  // and one that brought some comes back full: a peer faster than the reader that still makes
  // it wait, whatever the scheduler and the socket's buffer growth make of the test.
  int64_t fill_up_to = 0;
  // Above 0, no receive brings more than this: a reader that keeps up with a sender writing
  // pieces of this size gets one piece each time.
  int32_t most_per_receive = 0;

  // The highest mark asked for; 0 before any.
  int32_t HighestMark() const;

 private:
  int32_t Capped(int32_t count) const;
  int32_t TopUp(void* buffer, int32_t count, int32_t got);
  int32_t Count(int32_t got);
};

}  // namespace proxytest::test
