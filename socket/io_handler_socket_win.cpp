#include <winsock2.h>

#include "socket/io_handler_socket.h"
#include "stack/platform_stack.h"

namespace proxytest {

// Not under SO_RCVTIMEO: Microsoft documents that a socket whose receive timed out is in an
// indeterminate state and should not be used, and a read that runs out of time must leave the
// connection usable. So WSAPoll waits, and the receive only takes what has come.
int32_t TIOHandlerSocket::ReceiveWithin(void* buffer, int32_t count, int32_t wait_ms) {
  TStack& stack = *SharedStack();
  ApplyReceiveTimeout(0);
  const std::unique_ptr<TSocketList> read_list = MakeSocketList();
  read_list->AddHandle(endpoint_->OsSocket);
  const int ready = stack.SockSelect(read_list.get(), nullptr, nullptr, wait_ms);
  if (ready == 0) return kReceiveTimedOut;
  if (ready == -1) return -1;
  return stack.SockRecv(endpoint_->OsSocket, buffer, count, 0);
}

// Winsock has no receive low-water mark: the wait for readability (WaitForLowWater) looks at
// the pending bytes itself.
bool TIOHandlerSocket::ReceiveUnderLowWater(void*, int32_t, int32_t, int32_t&) {
  return false;
}

// A blocking send whose SO_SNDTIMEO runs out fails with WSAETIMEDOUT on Windows, where POSIX
// gives EAGAIN: it is the send time-out's own WSAEWOULDBLOCK here, as on POSIX, and the
// connection (in an indeterminate state after it, Microsoft documents) is not used again.
int32_t TIOHandlerSocket::SendWithinTimeout(const void* buffer, int32_t count) {
  const int32_t sent = endpoint_->SendData(buffer, count, 0);
  if (sent == -1 && SendTimeout > 0 && SharedStack()->SystemErrorCode() == WSAETIMEDOUT) {
    WSASetLastError(WSAEWOULDBLOCK);
  }
  return sent;
}

}  // namespace proxytest
