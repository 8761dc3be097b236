#include <algorithm>

#include "platform/deadline.h"
#include "platform/time_limits.h"
#include "socket/io_handler_socket.h"

namespace proxytest {

// One receive under SO_RCVTIMEO: a single call waits and reads.
int32_t TIOHandlerSocket::ReceiveWithin(void* buffer, int32_t count, int32_t wait_ms) {
  TStack& stack = *SharedStack();
  const platform::TDeadline deadline(wait_ms);
  while (true) {
    ApplyReceiveTimeout(std::max(1, deadline.LeftMs()));
    const int32_t received = stack.SockRecvInterruptible(endpoint_->OsSocket, buffer, count, 0);
    // An interrupted wait goes on with what its limit has left.
    if (received != -1 || stack.SystemErrorCode() != WSAEINTR) return received;
    if (deadline.Passed()) return kReceiveTimedOut;
  }
}

// Linux's receive under SO_RCVLOWAT and SO_RCVTIMEO waits for the mark in the call itself, and
// when its time-out runs out it returns the bytes that came short of the mark: one system call
// per wait, each slice of the wait a receive of its own.
bool TIOHandlerSocket::ReceiveUnderLowWater(void* buffer, int32_t count, int32_t wait_ms,
                                            int32_t& received) {
  TStack& stack = *SharedStack();
  const bool unlimited = wait_ms == NoTimeLimit;
  const platform::TDeadline deadline(unlimited ? 0 : wait_ms);
  ApplyReceiveTimeout(kLowWaterSliceMs);
  while (true) {
    received = stack.SockRecvInterruptible(endpoint_->OsSocket, buffer, count, 0);
    if (received != -1) return true;
    const int error = stack.SystemErrorCode();
    if (error != WSAEWOULDBLOCK && error != WSAEINTR) return true;
    if (!unlimited && deadline.Passed()) {
      received = kReceiveTimedOut;
      return true;
    }
  }
}

// A send whose SO_SNDTIMEO runs out fails with EAGAIN, which the stack reads as WSAEWOULDBLOCK.
int32_t TIOHandlerSocket::SendWithinTimeout(const void* buffer, int32_t count) {
  return endpoint_->SendData(buffer, count, 0);
}

}  // namespace proxytest
