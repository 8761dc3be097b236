#include "platform/broken_pipe.h"

namespace proxytest::platform {

// A send on a socket the peer closed fails with WSAECONNRESET or WSAESHUTDOWN; a write to a
// closed pipe fails with ERROR_NO_DATA. Nothing to change.
void IgnoreBrokenPipe() {}

}  // namespace proxytest::platform
