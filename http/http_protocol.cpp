#include "http/http_protocol.h"

#include <string_view>

#include "http/http_client.h"
#include "platform/connection_errors.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// A body that is not handed to the caller is read within these limits, so that a server that
// keeps the connection open after an unframed body cannot hold the call.
constexpr int32_t kDrainTimeoutMs = 4000;
constexpr int32_t kErrorBodyTimeoutMs = 2000;
// A peer that sends header lines without end would take all memory; real header blocks are a
// few kilobytes.
constexpr int32_t kMaxHeaderLines = 10000;
constexpr size_t kMaxHeaderBytes = 1024 * 1024;

// Sets the client's ReadTimeout for a scope.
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

// Puts a scratch stream in place of the response's sink for a scope.
class TSinkSwap {
 public:
  explicit TSinkSwap(THTTPResponse& response) : response_(response), saved_(response.BodySink) {
    response_.BodySink = &scratch_;
  }
  ~TSinkSwap() { response_.BodySink = saved_; }
  TSinkSwap(const TSinkSwap&) = delete;
  TSinkSwap& operator=(const TSinkSwap&) = delete;

  const std::string& Text() const { return scratch_.DataString(); }

 private:
  THTTPResponse& response_;
  platform::TStream* saved_;
  platform::TStringStream scratch_;
};

// One pass over the bytes (find_first_of searches the set once per byte).
bool HasLineBreakOrNul(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void CheckField(std::string_view name, std::string_view value) {
  if (HasLineBreakOrNul(value)) {
    throw EException("Request field " + std::string(name) + " contains CR, LF or NUL");
  }
}

bool SameTrimmed(const std::string& value, std::string_view expected) {
  return platform::SameText(platform::Trim(value), expected);
}

}  // namespace

// ---- THTTPRequest ----

THTTPRequest::THTTPRequest(TCustomHTTP* client) : client_(client) {}

// ---- THTTPResponse ----

THTTPResponse::THTTPResponse(TCustomHTTP* client) : client_(client) {}

int32_t THTTPResponse::StatusCode() {
  const size_t blank = StatusLine.find(' ');
  std::string rest =
      blank == std::string::npos ? std::string() : platform::Trim(StatusLine.substr(blank + 1));
  rest = rest.substr(0, rest.find(' '));
  status_code_ = -1;
  if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos) {
    status_code_ = platform::TryStrToInt(rest).value_or(-1);
  }
  return status_code_;
}

bool THTTPResponse::ConnectionReusable() {
  const std::string version = StatusLine.size() > 5 ? StatusLine.substr(5, 3) : std::string();
  if (platform::SameText(version, "1.0")) {
    ReplyVersion = pv1_0;
  } else if (platform::SameText(version, "1.1")) {
    ReplyVersion = pv1_1;
  }
  client_->DetectDisconnect(false, false);
  connection_reusable_ = client_->IsConnected();
  if (connection_reusable_) {
    // The version the request was written with decides, not the reply's.
    if (client_->ProtocolVersion == pv1_0) {
      connection_reusable_ =
          SameTrimmed(Connection, "KEEP-ALIVE") || SameTrimmed(ProxyConnection, "KEEP-ALIVE");
    } else {
      connection_reusable_ =
          !(SameTrimmed(Connection, "CLOSE") || SameTrimmed(ProxyConnection, "CLOSE"));
    }
  }
  return connection_reusable_;
}

// ---- THTTPProtocol ----

THTTPProtocol::THTTPProtocol(TCustomHTTP* client)
    : client_(client),
      response_(std::make_unique<THTTPResponse>(client)),
      request_(std::make_unique<THTTPRequest>(client)) {}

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

void THTTPProtocol::WriteRequestHead(const TURI* target) {
  THTTPRequest& request = *request_;
  CheckRequestFields(request);
  request.WriteToLines();
  THeaderList& lines = request.HeaderLines();
  // Only requests to the proxy itself carry its credentials, never one inside a tunnel.
  if (request.RouteKind == rkProxy || request.RequestMethod == hmConnect) {
    TProxyConnectionInfo& proxy = client_->ProxyParams();
    CheckField("proxy user name", proxy.ProxyUsername);
    CheckField("proxy password", proxy.ProxyPassword);
    proxy.WriteToLines(lines);
  }
  if (request.OmitAuthorization) lines.StoreValue("Authorization", "");
  if (target != nullptr) client_->AttachCookieHeader(*target, request);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    if (HasLineBreakOrNul(lines[i])) CheckField(lines.NameAt(i), lines[i]);
  }

  client_->BeginWriteBuffering(-1);
  try {
    client_->WriteLine(MethodWord(request.RequestMethod) + request.RequestTarget + " HTTP/" +
                       ProtocolVersionText(client_->ProtocolVersion));
    for (int32_t i = 0; i < lines.Count(); ++i) {
      if (!lines[i].empty()) client_->WriteLine(lines[i]);
    }
    client_->WriteLine(std::string());
  } catch (...) {
    // Nothing of a half-built head is sent, and buffering is off again.
    client_->DiscardPendingWrites();
    client_->EndWriteBuffering();
    throw;
  }
  client_->EndWriteBuffering();
}

void THTTPProtocol::ReadResponseHead() {
  THeaderList& lines = response_->HeaderLines();
  lines.Clear();
  std::string line = client_->ReadLine();
  size_t block_bytes = 0;
  try {
    while (!line.empty()) {
      block_bytes += line.size();
      if (lines.Count() >= kMaxHeaderLines || block_bytes > kMaxHeaderBytes) {
        throw EException("Reply header block is too large.");
      }
      lines.Add(line);
      line = client_->ReadLine();
    }
  } catch (const EConnClosedGracefully&) {
    // A close inside the header block ends it: the lines read so far are the headers.
    client_->CloseConnection();
  }
  response_->ReadFromLines();
}

void THTTPProtocol::ReadReplyBody() {
  // A reply to HEAD and a 1xx, 204 or 304 reply end with their header block, whatever their
  // length headers say (RFC 9112, 6.3): reading on would take the next reply's bytes or wait.
  const int32_t code = response_->LastStatusCode();
  if (request_->RequestMethod == hmHead || code / 100 == 1 || code == 204 || code == 304) return;
  client_->ReadBody(*response_);
}

void THTTPProtocol::DrainBody() {
  TSinkSwap scratch(*response_);
  ReadReplyBody();
}

void THTTPProtocol::DrainQuietly() {
  TReadTimeoutScope limit(*client_, kDrainTimeoutMs);
  try {
    DrainBody();
  } catch (const platform::Exception&) {
    // The body is discarded anyway; a slow or broken one only ends the drain.
  }
}

void THTTPProtocol::RaiseProtocolError() {
  TReadTimeoutScope limit(*client_, kErrorBodyTimeoutMs);
  TSinkSwap scratch(*response_);
  ReadReplyBody();
  throw EHTTPProtocolException(response_->StatusCode(), response_->StatusLine, scratch.Text());
}

THTTPNextStep THTTPProtocol::DecideNextStep() {
  TCustomHTTP& client = *client_;
  THTTPRequest& request = *request_;
  THTTPResponse& response = *response_;
  const int32_t code = response.StatusCode();
  const int32_t status_class = code / 100;
  THTTPNextStep result = nsUndecided;

  // Only 3xx other than 304 redirect: a 2xx with a Location (a "201 Created") is a success.
  if (status_class == 3 && code != 304) {
    std::string destination = response.Location;
    THTTPMethod method = request.RequestMethod;
    if (code == 303) method = hmGet;  // "See Other" is fetched, never posted again
    if (client.HandleRedirects && client.RedirectsFollowed < client.RedirectMaximum) {
      if (!client.ConfirmRedirect(destination, method, client.RedirectsFollowed)) {
        RaiseProtocolError();
      }
      result = nsFollow;
      request.RequestTarget = destination;
      request.RequestMethod = method;
    } else {
      result = nsDone;
      if (!client.ConfirmRedirect(destination, method, client.RedirectsFollowed)) {
        RaiseProtocolError();
      }
      response.Location = destination;
    }
    if (client.IsConnected()) DrainQuietly();
    return result;
  }

  bool drain = false;
  if (status_class != 2) {
    result = nsFollow;
    if (code == 401) {
      if (client.ServerAuthAttempts >= client.AuthRetries ||
          !client.AnswerServerChallenge(request, response)) {
        if (request.CurrentAuth) request.CurrentAuth->Restart();
        RaiseProtocolError();
      }
      drain = client.HTTPOptions.Contains(hoInProcessAuth);
    } else if (code == 407) {
      TProxyConnectionInfo& proxy = client.ProxyParams();
      if (client.ProxyAuthAttempts >= client.AuthRetries ||
          !client.AnswerProxyChallenge(request, response)) {
        if (proxy.ProxyAuth) proxy.ProxyAuth->Restart();
        RaiseProtocolError();
      }
      drain = client.HTTPOptions.Contains(hoInProcessAuth);
    } else {
      RaiseProtocolError();
    }
  }

  if (client.IsConnected()) {
    if (drain) {
      DrainQuietly();
      result = nsRetryAuth;
    } else {
      if (response.BodySink != nullptr) {
        ReadReplyBody();
      } else {
        DrainBody();  // no sink: the body is still read, so the connection stays in step
      }
      result = nsDone;
    }
  }
  return result;
}

}  // namespace proxytest
