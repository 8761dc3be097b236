#pragma once

#include "platform/exception.h"

namespace proxytest {

// The peer closed the connection in an orderly way: "Connection Closed Gracefully.".
// Raised by the socket handle's readability wait and by the connection's readers.
class EConnClosedGracefully : public ESilentException {
 public:
  EConnClosedGracefully() : ESilentException("Connection Closed Gracefully.") {}
  using ESilentException::ESilentException;
};

// No data arrived within the read time-out; the connection stays usable. A step that knows
// its name and peer says them: "Read Timeout (TLS handshake with 127.0.0.1:8443)".
class EReadTimeout : public EException {
 public:
  EReadTimeout() : EException("Read Timeout") {}
  using EException::EException;
};

// The peer took none of the bytes a send offered within the time limit (it stopped reading):
// "Write Timeout (request to 127.0.0.1:8080)". A kind of read time-out for whoever handles
// time-outs as one class.
class EWriteTimeout : public EReadTimeout {
 public:
  EWriteTimeout() : EReadTimeout("Write Timeout") {}
  using EReadTimeout::EReadTimeout;
};

}  // namespace proxytest
