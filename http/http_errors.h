#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"
#include "tcp/rfc_reply.h"

namespace proxytest {

// An error reply: the message is the reply's status line as received, ReplyStatus its code and
// ReplyBody the reply's body as text.
class EHTTPProtocolException : public EProtocolReplyError {
 public:
  EHTTPProtocolException(int32_t reply_status, std::string status_line, std::string reply_body)
      : EProtocolReplyError(reply_status, std::move(status_line)),
        ReplyBody(std::move(reply_body)) {}

  std::string ReplyBody;
};

// A target whose protocol has no default port the client knows (only http and https).
class EUnknownProtocol : public EException {
 public:
  EUnknownProtocol() : EException(std::string()) {}
  using EException::EException;
};

// The IO handler cannot carry the route: https needs the TLS IO handler.
class EIOHandlerPropInvalid : public EException {
 public:
  EIOHandlerPropInvalid() : EException("IOHandler value is not valid") {}
  using EException::EException;
};

}  // namespace proxytest
