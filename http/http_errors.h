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
  // The message is the reply's status line, or a text that says more (an authentication that
  // could not go on); the status line is kept apart then.
  EHTTPProtocolException(int32_t reply_status, std::string message, std::string reply_body,
                         std::string reply_status_line = std::string())
      : EProtocolReplyError(reply_status, message),
        ReplyBody(std::move(reply_body)),
        StatusLine(reply_status_line.empty() ? std::move(message) : std::move(reply_status_line)) {}

  std::string ReplyBody;
  std::string StatusLine;
  // The reply's Content-Type, by whose charset ReplyBody is read as text; a CONNECT reply
  // lives in an exchange of its own, so the client's response cannot tell it afterwards.
  std::string ContentType;
  // The proxy refused its own credentials with another status than 407 (tinyproxy's 401).
  bool ProxyRefusedCredentials = false;
};

// Why a reply cannot be read as it is framed, or is refused for passing a limit.
enum TBadReplyReason {
  brBadContentLength,        // not a plain non-negative decimal, or out of range
  brConflictingLengths,      // two different "Content-Length" values
  brUnsupportedCoding,       // a transfer coding other than chunked
  brBadChunkSize,            // a chunk size line that does not start with a hexadecimal number
  brChunkSizeTooLarge,       // a chunk size beyond 2^31 - 1 bytes
  brTrailersTooLarge,        // trailer fields beyond the header-block limits
  brBodyCutShort,            // the peer closed before the announced length arrived
  brHeaderBlockTooLarge,     // a header block beyond kMaxHeaderBlockLines or its bytes
  brTooManyInterimReplies,   // more 1xx replies before the final one than the client takes
  brDataBeforeTlsHandshake,  // bytes after the proxy's answer to CONNECT, before TLS began
  brBadContentRange,         // a "Content-Range" that is no range RFC 9110 (14.4) allows
};

// A reply that cannot be read as framed, or that passes a limit the client sets: the call
// fails instead of handing over missing, extra or still-coded bytes as the body, or holding
// an endless head. For brBodyCutShort, Received and Expected say how many bytes of how many
// arrived (the ones that did are in the sink).
class EHTTPBadReply : public EException {
 public:
  EHTTPBadReply(TBadReplyReason reason, std::string message)
      : EException(std::move(message)), Reason(reason) {}

  TBadReplyReason Reason;
  int64_t Received = 0;
  int64_t Expected = 0;
};

// Why the client would not send a request as asked, or could not go on with its reply.
enum TRequestFailureReason {
  rfMethodNeedsHttp11,   // OPTIONS, TRACE, PUT or DELETE asked for under HTTP/1.0
  rfBodyTooLarge,        // a request body beyond 2^31 - 1 bytes
  rfFieldBreaksLine,     // a request field holds CR, LF or NUL, which would split the head
  rfUndefinedSituation,  // the request cycle reached no decision about a reply
  rfUserNameWithColon,   // Basic would carry a user name with ":" (RFC 7617, 2: it cannot)
};

// A failure of the request cycle itself rather than of the transport or a reply's framing;
// the message is the fixed text of its reason.
class EHTTPRequestFailure : public EException {
 public:
  EHTTPRequestFailure(TRequestFailureReason reason, std::string message)
      : EException(std::move(message)), Reason(reason) {}

  TRequestFailureReason Reason;
};

// A call whose redirects reached RedirectMaximum: Count is the number of redirect replies
// received, the last one included.
class EHTTPTooManyRedirects : public EException {
 public:
  EHTTPTooManyRedirects(int32_t count, int32_t maximum)
      : EException("Too many redirects: " + std::to_string(count) +
                   " redirect replies, RedirectMaximum is " + std::to_string(maximum)),
        Count(count) {}

  int32_t Count;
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
