#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace proxytest {

// The peer closed the connection in an orderly way: "Connection Closed Gracefully.".
// Raised by the socket handle's readability wait and by the connection's readers.
class EConnClosedGracefully : public ESilentException {
 public:
  EConnClosedGracefully() : ESilentException("Connection Closed Gracefully.") {}
  using ESilentException::ESilentException;
};

// Time-out messages that name the step they ended: "Read Timeout (TLS handshake with
// 127.0.0.1:8443)", or the bare text when no step is known.
inline std::string TimeoutMessage(const std::string& what, const std::string& step) {
  return step.empty() ? what : what + " (" + step + ")";
}

// No data arrived within the read time-out; the connection stays usable. A step that knows
// its name and peer says them, and keeps them as Step, so that no one reads them back out of
// the message.
class EReadTimeout : public EException {
 public:
  static constexpr const char* kText = "Read Timeout";

  EReadTimeout() : EException(kText) {}
  // what, then the step in parentheses when there is one.
  EReadTimeout(const std::string& what, std::string step)
      : EException(TimeoutMessage(what, step)), Step(std::move(step)) {}

  // The step and peer the message names ("TLS handshake with 127.0.0.1:8443"); empty when it
  // names none.
  std::string Step;
};

// The peer took none of the bytes a send offered within the time limit (it stopped reading):
// "Write Timeout (request to 127.0.0.1:8080)". A kind of read time-out for whoever handles
// time-outs as one class.
class EWriteTimeout : public EReadTimeout {
 public:
  static constexpr const char* kText = "Write Timeout";

  explicit EWriteTimeout(std::string step = {}) : EReadTimeout(kText, std::move(step)) {}
};

// The limit of a whole call ran out in one of its steps: "Total time-out of 60000 ms reached
// (reply body from 127.0.0.1:8080)". A kind of read time-out, so that it is classed as a
// time-out of the step it was in; LimitMs is the call's limit.
class ETotalTimeout : public EReadTimeout {
 public:
  ETotalTimeout(int32_t limit_ms, std::string step)
      : EReadTimeout("Total time-out of " + std::to_string(limit_ms) + " ms reached",
                     std::move(step)),
        LimitMs(limit_ms) {}

  int32_t LimitMs;
};

}  // namespace proxytest
