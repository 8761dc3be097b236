#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http_types.h"
#include "message/request_header_info.h"
#include "message/response_header_info.h"
#include "platform/stream.h"

namespace proxytest {

class TCustomHTTP;
class TURI;

// The request of one exchange: its headers, and what the request line and body are made of.
class THTTPRequest : public TRequestHeaderInfo {
 public:
  explicit THTTPRequest(TCustomHTTP* client);

  TCustomHTTP* Client() const { return client_; }

  // The URL given to the call; the request cycle turns it into the text written after the
  // method in the request line.
  std::string RequestTarget;
  THTTPMethod RequestMethod = hmGet;
  platform::TStream* BodySource = nullptr;  // not owned
  THTTPRouteKind RouteKind = rkDirect;
  // Set for a pass that left the origin (protocol, host, port) of the URL the call was given:
  // credentials follow the origin only, so that pass carries no "Authorization".
  bool OmitAuthorization = false;

 private:
  TCustomHTTP* client_;  // link, not owned
};

// The response of one exchange: the status line and the number in it, the headers, whether the
// connection may be used again, and where the body goes.
class THTTPResponse : public TResponseHeaderInfo {
 public:
  explicit THTTPResponse(TCustomHTTP* client);

  TCustomHTTP* Client() const { return client_; }

  // The number after the version word of StatusLine, -1 when there is none. Computed on each
  // use and stored.
  int32_t StatusCode();
  int32_t LastStatusCode() const { return status_code_; }
  // Whether the connection may carry the next request: it is still open and the headers
  // allow it under the version the request was written with. Also takes ReplyVersion from
  // StatusLine. Computed on each use and stored.
  bool ConnectionReusable();
  bool LastConnectionReusable() const { return connection_reusable_; }

  std::string StatusLine;
  platform::TStream* BodySink = nullptr;  // not owned
  THTTPProtocolVersion ReplyVersion = pv1_0;

 private:
  TCustomHTTP* client_;  // link, not owned
  int32_t status_code_ = -1;
  bool connection_reusable_ = false;
};

// One request-and-response exchange of a client.
class THTTPProtocol {
 public:
  explicit THTTPProtocol(TCustomHTTP* client);
  // Destroys the request, then the response.
  ~THTTPProtocol();
  THTTPProtocol(const THTTPProtocol&) = delete;
  THTTPProtocol& operator=(const THTTPProtocol&) = delete;

  TCustomHTTP* Client() const { return client_; }
  THTTPRequest& Request() { return *request_; }
  THTTPResponse& Response() { return *response_; }

  // Builds the request's header lines (with the proxy's credentials only for requests to the
  // proxy itself, and the "Cookie" line when a target is given) and sends the request line,
  // the header lines and the empty line in one flush. Refuses, before sending anything, a
  // request whose line or headers would carry CR, LF or NUL.
  void WriteRequestHead(const TURI* target);
  // Reads the header block after the status line into the response.
  void ReadResponseHead();
  // Reads or drains the body as the reply asks and says what the cycle does next; raises
  // EHTTPProtocolException for a reply it does not accept.
  THTTPNextStep DecideNextStep();
  // Reads the body into a scratch stream and discards it.
  void DrainBody();
  // Reads the body (within a short time-out) and raises EHTTPProtocolException with it.
  [[noreturn]] void RaiseProtocolError();

 private:
  // ReadBody of the client, except for replies that have no body: to HEAD, 1xx, 204, 304.
  void ReadReplyBody();
  // Drains the body of a reply that is not handed to the caller, ignoring any failure.
  void DrainQuietly();

  TCustomHTTP* client_;  // link, not owned
  std::unique_ptr<THTTPResponse> response_;
  std::unique_ptr<THTTPRequest> request_;
};

// Refuses a request whose request line or header values would carry CR, LF or NUL: such bytes
// would let a URL, a host, a custom header or a credential inject lines of its own. Raises
// EException naming the field.
void CheckRequestFields(const THTTPRequest& request);

}  // namespace proxytest
