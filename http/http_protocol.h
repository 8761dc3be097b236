#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "component/phase.h"
#include "http/http_types.h"
#include "message/proxy_connection_info.h"
#include "message/request_header_info.h"
#include "message/response_header_info.h"
#include "platform/stream.h"
#include "tcp/tcp_connection.h"

// One request-and-response exchange on a connection: writing the request head, reading the
// reply head and body. What the request cycle does with a reply is the client's decision; the
// exchange only reads and writes as told, so it knows nothing of the client.
namespace proxytest {

// The one reader of a status line: the version word up to the first blank, the code (digits
// only, else -1) and the reason text after it. Every reply's code, and every reading of a
// status line above the stack, is this one's.
THTTPStatus ParseStatusLine(std::string_view line);

// The request of one exchange: its headers, and what the request line and body are made of.
class THTTPRequest : public TRequestHeaderInfo {
 public:
  // The URL given to the call; the request cycle turns it into the text written after the
  // method in the request line.
  std::string RequestTarget;
  THTTPMethod RequestMethod = hmGet;
  platform::TStream* BodySource = nullptr;  // not owned
  THTTPRouteKind RouteKind = rkDirect;
  // Set for a pass that left the origin (protocol, host, port) of the URL the call was given:
  // credentials follow the origin only, so that pass carries no "Authorization".
  bool OmitAuthorization = false;
};

// The response of one exchange: the status line and the number in it, the headers, whether the
// connection may be used again, and where the body goes.
class THTTPResponse : public TResponseHeaderInfo {
 public:
  // request_version is the setting requests are written with, read at each use.
  THTTPResponse(TTCPConnection& connection, const THTTPProtocolVersion& request_version);

  // The number after the version word of StatusLine, -1 when there is none. Computed on each
  // use and stored.
  int32_t StatusCode();
  int32_t LastStatusCode() const { return status_code_; }
  // Whether the connection may carry the next request: it is still open and the headers
  // allow it under the version the request was written with. Also takes ReplyVersion from
  // StatusLine. Computed on each use and stored.
  bool ConnectionReusable();
  bool LastConnectionReusable() const { return connection_reusable_; }
  // The status line and header lines read, as the fact a step reports.
  THTTPHead ReceivedHead() const;

  std::string StatusLine;
  platform::TStream* BodySink = nullptr;  // not owned
  THTTPProtocolVersion ReplyVersion = pv1_0;

 private:
  TTCPConnection& connection_;                   // link, not owned
  const THTTPProtocolVersion& request_version_;  // link to the client's setting
  int32_t status_code_ = -1;
  bool connection_reusable_ = false;
};

// Raises EHTTPRequestFailure (rfUserNameWithColon) when Basic credentials with a ":" in the user
// name would go out: to the proxy on a proxy route, or to the origin.
void CheckBasicUserNames(const THTTPRequest& request, TProxyConnectionInfo& proxy,
                         THTTPRouteKind route);

// Tells a scheme the request it answers for: method word, target, and the host the credentials
// are for. The target is the one as sent, except for the origin's credentials (for_origin): the
// origin reads the request line a proxy forwards, without the absolute form's scheme and host.
void PrepareAuthentication(TAuthentication& auth, const THTTPRequest& request,
                           const std::string& host, bool for_origin);

// One request-and-response exchange on a connection.

class THTTPProtocol {
 public:
  // The connection carries the exchange; version is the setting requests are written with
  // (the client's, read at each use).
  THTTPProtocol(TTCPConnection& connection, const THTTPProtocolVersion& version);
  // Destroys the request, then the response.
  ~THTTPProtocol();
  THTTPProtocol(const THTTPProtocol&) = delete;
  THTTPProtocol& operator=(const THTTPProtocol&) = delete;

  THTTPRequest& Request() { return *request_; }
  THTTPResponse& Response() { return *response_; }

  // Builds the request's header lines (with the proxy's credentials only for requests to the
  // proxy itself, and cookie_header as the "Cookie" line unless it is empty) and sends the
  // request line, the header lines and the empty line in one send. Refuses, before sending
  // anything, a request whose line or headers would carry CR, LF or NUL; the caller checks the
  // request's fields first (CheckRequestFields), so that a bad one is refused before connecting.
  // sending, when given, is told the head as it goes out, just before it is written.
  void WriteRequestHead(TProxyConnectionInfo& proxy, const std::string& cookie_header,
                        const std::function<void(THTTPHead)>& sending = nullptr);
  // Reads the reply's first line into the response's StatusLine.
  void ReadStatusLine();
  // Reads the header block after the status line into the response.
  void ReadResponseHead();
  // Appends the body to the response's BodySink (read and discarded when there is none),
  // except for replies that have no body: to HEAD, 1xx, 204, 304.
  void ReadBody();
  // Reads the body and discards it: at most 1 MiB within 4 seconds, else the connection is
  // closed with the rest unread.
  void DrainBody();
  // Drains the body of a reply that is not handed to the caller (within a short time-out),
  // ignoring any failure.
  void DrainQuietly();
  // Reads the body (within a short time-out) and raises EHTTPProtocolException with its first
  // 256 KiB; a longer or slower body is cut as DrainBody cuts it. A message that says more
  // than the status line replaces it as the error's message. proxy_refusal marks a reply in
  // which the proxy refused its credentials (EHTTPProtocolException::ProxyRefusedCredentials).
  [[noreturn]] void RaiseProtocolError(std::string message = std::string(),
                                       bool proxy_refusal = false);

 private:
  // The body into the response's sink as it is, except for replies that have none.
  void ReadReplyBody();
  // ReadReplyBody into a discard sink; closes the connection when the sink cuts the body.
  void ReadDiscarded();

  TTCPConnection& connection_;           // link, not owned
  const THTTPProtocolVersion& version_;  // link to the client's setting
  std::unique_ptr<THTTPResponse> response_;
  std::unique_ptr<THTTPRequest> request_;
};

// Refuses a request whose request line or header values would carry CR, LF or NUL: such bytes
// would let a URL, a host, a custom header or a credential inject lines of its own. Raises
// EException naming the field.
void CheckRequestFields(const THTTPRequest& request);

}  // namespace proxytest
