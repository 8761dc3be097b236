#include "http/http_protocol.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "http/body_sinks.h"
#include "http/http_errors.h"
#include "http/response_body.h"
#include "platform/connection_errors.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// A body that is not handed to the caller is read within these limits, so that a server that
// keeps the connection open after an unframed body cannot hold the call.
constexpr int32_t kDrainTimeoutMs = 4000;
constexpr int32_t kErrorBodyTimeoutMs = 2000;

// Sets the connection's ReadTimeout for a scope.
class TReadTimeoutScope {
 public:
  TReadTimeoutScope(TTCPConnection& connection, int32_t timeout_ms)
      : connection_(connection), saved_(connection.ReadTimeout) {
    connection_.ReadTimeout = timeout_ms;
  }
  ~TReadTimeoutScope() { connection_.ReadTimeout = saved_; }
  TReadTimeoutScope(const TReadTimeoutScope&) = delete;
  TReadTimeoutScope& operator=(const TReadTimeoutScope&) = delete;

 private:
  TTCPConnection& connection_;
  int32_t saved_;
};

// The part of a discarded body kept for the error's details, and the most read of it in
// all: a longer rest costs more than a new connection, so the connection is closed instead.
constexpr int64_t kKeptBodyBytes = 256 << 10;
constexpr int64_t kMaxDrainedBytes = 1 << 20;

// Puts a discard sink in place of the response's sink for a scope.
class TSinkSwap {
 public:
  TSinkSwap(THTTPResponse& response, int32_t time_limit_ms)
      : response_(response),
        saved_(response.BodySink),
        scratch_(kKeptBodyBytes, kMaxDrainedBytes, time_limit_ms) {
    response_.BodySink = &scratch_;
  }
  ~TSinkSwap() { response_.BodySink = saved_; }
  TSinkSwap(const TSinkSwap&) = delete;
  TSinkSwap& operator=(const TSinkSwap&) = delete;

  const std::string& Text() const { return scratch_.Kept(); }

 private:
  THTTPResponse& response_;
  platform::TStream* saved_;
  TDiscardSink scratch_;
};

// Three searches of the C library's vector code beat one pass that tests each byte against
// the set (find_first_of is slower still): a request's fields are checked before every request.
bool HasLineBreakOrNul(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos ||
         text.find('\0') != std::string_view::npos;
}

void CheckField(std::string_view name, std::string_view value) {
  if (HasLineBreakOrNul(value)) {
    throw EHTTPRequestFailure(rfFieldBreaksLine,
                              "Request field " + std::string(name) + " contains CR, LF or NUL");
  }
}

// The request line, every non-empty header line and the empty line, each ended by CR LF.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view version,
                        const THeaderList& lines) {
  constexpr std::string_view kLineEnd = "\r\n";
  constexpr std::string_view kVersionWord = " HTTP/";
  size_t size =
      method.size() + target.size() + kVersionWord.size() + version.size() + 2 * kLineEnd.size();
  for (int32_t i = 0; i < lines.Count(); ++i)
    size += lines[i].size() + kLineEnd.size();
  std::string head;
  head.reserve(size);
  head.append(method).append(target).append(kVersionWord).append(version).append(kLineEnd);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    if (!lines[i].empty()) head.append(lines[i]).append(kLineEnd);
  }
  head.append(kLineEnd);
  return head;
}

// The head as the fact of a step: the same lines RequestHead writes, without their line ends.
THTTPHead SentHead(std::string_view method, std::string_view target, std::string_view version,
                   const THeaderList& lines) {
  THTTPHead head;
  head.Direction = hdSent;
  head.StartLine.append(method).append(target).append(" HTTP/").append(version);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    if (!lines[i].empty()) head.Lines.push_back(lines[i]);
  }
  return head;
}

bool SameTrimmed(const std::string& value, std::string_view expected) {
  return platform::SameText(platform::Trim(value), expected);
}

}  // namespace

THTTPStatus ParseStatusLine(std::string_view line) {
  THTTPStatus status;
  const size_t blank = line.find(' ');
  status.Version = std::string(line.substr(0, blank));
  if (blank == std::string_view::npos) return status;
  const std::string_view rest = platform::TrimmedView(line.substr(blank + 1));
  const size_t end = rest.find(' ');
  const std::string_view code = rest.substr(0, end);
  if (!code.empty() &&
      std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    status.Code = platform::TryStrToInt(code).value_or(-1);
  }
  if (end != std::string_view::npos) status.Reason = platform::Trim(rest.substr(end + 1));
  return status;
}

// ---- THTTPResponse ----

THTTPResponse::THTTPResponse(TTCPConnection& connection,
                             const THTTPProtocolVersion& request_version)
    : connection_(connection), request_version_(request_version) {}

int32_t THTTPResponse::StatusCode() {
  status_code_ = ParseStatusLine(StatusLine).Code;
  return status_code_;
}

THTTPHead THTTPResponse::ReceivedHead() const {
  THTTPHead head;
  head.Direction = hdReceived;
  head.StartLine = StatusLine;
  head.Status = ParseStatusLine(StatusLine);
  const THeaderList& lines = HeaderLines();
  head.Lines.reserve(static_cast<size_t>(lines.Count()));
  for (int32_t i = 0; i < lines.Count(); ++i)
    head.Lines.push_back(lines[i]);
  return head;
}

bool THTTPResponse::ConnectionReusable() {
  const std::string version = ParseStatusLine(StatusLine).Version;
  if (platform::SameText(version, "HTTP/1.0")) {
    ReplyVersion = pv1_0;
  } else if (platform::SameText(version, "HTTP/1.1")) {
    ReplyVersion = pv1_1;
  }
  connection_.DetectDisconnect(false, false);
  connection_reusable_ = connection_.IsConnected();
  if (connection_reusable_) {
    // The version the request was written with decides, not the reply's.
    if (request_version_ == pv1_0) {
      connection_reusable_ =
          SameTrimmed(Connection, "KEEP-ALIVE") || SameTrimmed(ProxyConnection, "KEEP-ALIVE");
    } else {
      connection_reusable_ =
          !(SameTrimmed(Connection, "CLOSE") || SameTrimmed(ProxyConnection, "CLOSE"));
    }
  }
  // A reply with both Transfer-Encoding and Content-Length is how responses are smuggled:
  // whatever the connection still holds is not trusted for the next request.
  const THeaderList& lines = HeaderLines();
  if (connection_reusable_ && lines.FindName("Transfer-Encoding") >= 0 &&
      lines.FindName("Content-Length") >= 0) {
    connection_reusable_ = false;
  }
  return connection_reusable_;
}

// ---- THTTPProtocol ----

THTTPProtocol::THTTPProtocol(TTCPConnection& connection, const THTTPProtocolVersion& version)
    : connection_(connection),
      version_(version),
      response_(std::make_unique<THTTPResponse>(connection, version)),
      request_(std::make_unique<THTTPRequest>()) {}

THTTPProtocol::~THTTPProtocol() {
  request_.reset();
  response_.reset();
}

void CheckRequestFields(const THTTPRequest& request) {
  CheckField("request target", request.RequestTarget);
  CheckField("Cache-control", request.CacheControl);
  CheckField("Connection", request.Connection);
  CheckField("Content-Encoding", request.ContentEncoding);
  CheckField("Content-Language", request.ContentLanguage);
  CheckField("Content-Type", request.ContentType);
  CheckField("Content-Version", request.ContentVersion);
  CheckField("Pragma", request.Pragma);
  CheckField("Proxy-Connection", request.ProxyConnection);
  CheckField("Host", request.Host);
  CheckField("Accept", request.Accept);
  CheckField("Accept-Charset", request.AcceptCharSet);
  CheckField("Accept-Encoding", request.AcceptEncoding);
  CheckField("Accept-Language", request.AcceptLanguage);
  CheckField("From", request.From);
  CheckField("Referer", request.Referer);
  CheckField("User-Agent", request.UserAgent);
  CheckField("Username", request.Username);
  CheckField("Password", request.Password);
  const THeaderList& custom = request.CustomHeaders();
  for (int32_t i = 0; i < custom.Count(); ++i)
    CheckField("custom header", custom[i]);
}

namespace {

// The user name a Basic value would carry: that of the scheme object when there is one (and it
// is Basic), else the typed one when Basic is to be sent by itself; "" when none.
std::string BasicUserName(const TAuthentication* auth, bool basic, const std::string& user) {
  if (auth != nullptr) {
    return platform::SameText(auth->SchemeName(), "Basic") ? auth->CredentialUser() : "";
  }
  return basic ? user : std::string();
}

void RefuseColon(const std::string& user) {
  if (user.find(':') == std::string::npos) return;
  throw EHTTPRequestFailure(rfUserNameWithColon,
                            "The user name \"" + user +
                                "\" contains \":\", which Basic authentication cannot send "
                                "(RFC 7617).");
}

// The origin form of a request target: an absolute one without its scheme and authority.
std::string OriginForm(const std::string& target) {
  const size_t authority = target.find("://");
  if (authority == std::string::npos || target.find('/') < authority) return target;
  const size_t path = target.find_first_of("/?", authority + 3);
  if (path == std::string::npos) return "/";
  return target[path] == '/' ? target.substr(path) : "/" + target.substr(path);
}

// The whole stream from its start, as the request body is written; its position is kept.
std::string WholeStream(platform::TStream& stream) {
  const int64_t kept = stream.Position();
  platform::TStringStream copy;
  copy.CopyFrom(stream, 0);
  stream.SetPosition(kept);
  return std::move(copy.Data());
}

}  // namespace

void CheckBasicUserNames(const THTTPRequest& request, TProxyConnectionInfo& proxy,
                         THTTPRouteKind route) {
  if (route == rkProxy || route == rkProxyTunnel) {
    RefuseColon(
        BasicUserName(proxy.ProxyAuth.get(), proxy.BasicAuthentication, proxy.ProxyUsername));
  }
  RefuseColon(
      BasicUserName(request.CurrentAuth.get(), request.BasicAuthentication, request.Username));
}

void PrepareAuthentication(TAuthentication& auth, const THTTPRequest& request,
                           const std::string& host, bool for_origin) {
  auth.RequestMethod = platform::Trim(MethodWord(request.RequestMethod));
  auth.RequestUri = for_origin ? OriginForm(request.RequestTarget) : request.RequestTarget;
  auth.RequestHost = host;
  // Only a scheme that signs the body gets a copy: it is the entity of a POST or PUT.
  const bool has_body = (request.RequestMethod == hmPost || request.RequestMethod == hmPut) &&
                        request.BodySource != nullptr;
  auth.RequestBody =
      has_body && auth.SignsRequestBody() ? WholeStream(*request.BodySource) : std::string();
}

void THTTPProtocol::WriteRequestHead(TProxyConnectionInfo& proxy, const std::string& cookie_header,
                                     const std::function<void(THTTPHead)>& sending) {
  THTTPRequest& request = *request_;
  // The fields were checked by the caller before it connected (CheckRequestFields); the lines
  // built from them and from the schemes are checked below.
  CheckField("request target", request.RequestTarget);
  // The schemes answer for this request: Digest signs its method and target.
  if (request.CurrentAuth) {
    PrepareAuthentication(*request.CurrentAuth, request,
                          request.Host.substr(0, request.Host.rfind(':')), true);
  }
  if (proxy.ProxyAuth) PrepareAuthentication(*proxy.ProxyAuth, request, proxy.ProxyServer(), false);
  request.WriteToLines();
  THeaderList& lines = request.HeaderLines();
  // Only requests to the proxy itself carry its credentials, never one inside a tunnel.
  if (request.RouteKind == rkProxy || request.RequestMethod == hmConnect) {
    CheckField("proxy user name", proxy.ProxyUsername);
    CheckField("proxy password", proxy.ProxyPassword);
    proxy.WriteToLines(lines);
  }
  if (request.OmitAuthorization) lines.StoreValue("Authorization", "");
  if (!cookie_header.empty()) lines.StoreValue("Cookie", cookie_header);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    if (HasLineBreakOrNul(lines[i])) CheckField(lines.NameAt(i), lines[i]);
  }
  // The whole head is built first and written at once: one send, and nothing of it goes out
  // when building it fails.
  const std::string_view method = MethodWord(request.RequestMethod);
  const std::string_view version = ProtocolVersionText(version_);
  std::string head = RequestHead(method, request.RequestTarget, version, lines);
  if (sending) sending(SentHead(method, request.RequestTarget, version, lines));
  connection_.WriteText(head);
}

void THTTPProtocol::ReadStatusLine() {
  response_->StatusLine = connection_.ReadLine();
}

void THTTPProtocol::ReadResponseHead() {
  THeaderList& lines = response_->HeaderLines();
  lines.Clear();
  std::string line = connection_.ReadLine();
  size_t block_bytes = 0;
  try {
    while (!line.empty()) {
      block_bytes += line.size();
      if (lines.Count() >= kMaxHeaderBlockLines || block_bytes > kMaxHeaderBlockBytes) {
        throw EHTTPBadReply(brHeaderBlockTooLarge, "Reply header block is too large.");
      }
      lines.Add(std::move(line));
      line = connection_.ReadLine();
    }
  } catch (const EConnClosedGracefully&) {
    // A close inside the header block ends it: the lines read so far are the headers.
    connection_.CloseConnection();
  }
  response_->ReadFromLines();
  try {
    CheckContentRange(*response_);
  } catch (const EHTTPBadReply&) {
    // The body after the refused head stays unread: the connection is out of step.
    connection_.CloseConnection();
    throw;
  }
}

void THTTPProtocol::ReadReplyBody() {
  // A reply to HEAD and a 1xx, 204 or 304 reply end with their header block, whatever their
  // length headers say (RFC 9112, 6.3): reading on would take the next reply's bytes or wait.
  const int32_t code = response_->LastStatusCode();
  if (request_->RequestMethod == hmHead || code / 100 == 1 || code == 204 || code == 304) return;
  ReadResponseBody(connection_, *response_, response_->BodySink);
}

void THTTPProtocol::ReadBody() {
  if (response_->BodySink != nullptr) {
    ReadReplyBody();
  } else {
    DrainBody();  // no sink: the body is still read, so the connection stays in step
  }
}

void THTTPProtocol::DrainBody() {
  TSinkSwap scratch(*response_, kDrainTimeoutMs);
  ReadDiscarded();
}

void THTTPProtocol::ReadDiscarded() {
  try {
    ReadReplyBody();
  } catch (const EDiscardLimitReached&) {
    // Too long or too slow to read to its end: the rest stays unread, so the connection goes.
    connection_.CloseConnection();
  }
}

void THTTPProtocol::DrainQuietly() {
  TReadTimeoutScope limit(connection_, kDrainTimeoutMs);
  try {
    DrainBody();
  } catch (const platform::Exception&) {
    // The body is discarded anyway; a slow or broken one only ends the drain. What is left of
    // it on the connection would be read as the next reply, so the connection goes.
    connection_.CloseConnection();
  }
}

void THTTPProtocol::RaiseProtocolError(std::string message, bool proxy_refusal) {
  TReadTimeoutScope limit(connection_, kErrorBodyTimeoutMs);
  TSinkSwap scratch(*response_, kErrorBodyTimeoutMs);
  try {
    ReadDiscarded();
  } catch (const EHTTPBadReply&) {
    // The error reply is the failure to report, with what of its body could be read; the
    // connection is out of step after it.
    connection_.CloseConnection();
  }
  // A message that says more (an authentication that could not go on) keeps the status line
  // beside it.
  if (message.empty()) message = response_->StatusLine;
  EHTTPProtocolException error(response_->StatusCode(), message, scratch.Text(),
                               response_->StatusLine);
  error.ContentType = response_->ContentType;
  error.ProxyRefusedCredentials = proxy_refusal;
  throw error;
}

}  // namespace proxytest
