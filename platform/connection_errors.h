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

}  // namespace proxytest
