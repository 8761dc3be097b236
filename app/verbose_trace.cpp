#include "app/verbose_trace.h"

#include "app/secret_mask.h"
#include "http/http_client.h"
#include "platform/text.h"
#include "tls/peer_report.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

constexpr std::string_view kMask = "****";
// Of an error page, the trace shows this much; the rest is counted, not shown.
constexpr size_t kErrorBodyShownBytes = 4096;

// A status text on one line: a socket error's "\r\n" between its number and its text.
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ": ";
      ++i;
    } else {
      line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
  }
  return line;
}

bool IsCredentialHeader(std::string_view name) {
  return platform::SameText(name, "Authorization") ||
         platform::SameText(name, "Proxy-Authorization");
}

bool IsChallengeHeader(std::string_view name) {
  return platform::SameText(name, "WWW-Authenticate") ||
         platform::SameText(name, "Proxy-Authenticate");
}

// "HTTP/1.1 200 OK" -> 200; -1 when the line is no status line.
int StatusCodeOf(std::string_view line) {
  size_t blank = line.find(' ');
  if (line.rfind("HTTP/", 0) != 0 || blank == std::string_view::npos) return -1;
  return platform::StrToIntDef(line.substr(blank + 1, 3), -1);
}

// The value of "Name: value" when the line has that name.
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!platform::SameText(platform::Trim(line.substr(0, colon)), name)) return std::nullopt;
  return platform::Trim(line.substr(colon + 1));
}

}  // namespace

TVerboseTrace::TVerboseTrace(std::ostream& out, THTTP* client, TSSLIOHandlerSocket* tls,
                             TIOHandler* plain_handler)
    : out_(out), client_(client), tls_(tls), plain_handler_(plain_handler), start_(Clock::now()) {
  auto status = [this](TComponent*, TStatus value, const std::string& text) {
    Status(value, text);
  };
  client_->OnStatus = status;
  // Every step of the call, as the stack reports it (the IO handlers' come through the client).
  client_->OnPhase = [this](TComponent*, const TPhaseReport& report) { Phase(report); };
  if (plain_handler != nullptr) plain_handler->OnStatus = status;
  if (tls != nullptr) {
    tls->OnStatus = status;
    tls->OnStatusInfo = [this](const std::string& message) {
      out_ << "* TLS: " << message << "\n" << std::flush;
    };
  }
  OnSend = [this](TConnectionIntercept*, platform::TStream* stream) {
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    Sent(bytes);
  };
  OnReceive = [this](TConnectionIntercept*, platform::TStream* stream) {
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    Received(bytes);
  };
  client_->SetIntercept(this);
}

// The components outlive the trace: they must not call into it once it is gone.
TVerboseTrace::~TVerboseTrace() {
  client_->OnStatus = nullptr;
  client_->OnPhase = nullptr;
  if (client_->Intercept() == this) client_->SetIntercept(nullptr);
  if (plain_handler_ != nullptr) plain_handler_->OnStatus = nullptr;
  if (tls_ != nullptr) {
    tls_->OnStatus = nullptr;
    tls_->OnStatusInfo = nullptr;
  }
}

std::string TVerboseTrace::MaskAccessToken(std::string_view line) {
  // The access token rides in the query of the GET; the trace must not show it.
  static constexpr std::string_view kField = "autenticacao=";
  std::string masked(line);
  size_t at = 0;
  while ((at = masked.find(kField, at)) != std::string::npos) {
    const bool starts_parameter = at > 0 && (masked[at - 1] == '?' || masked[at - 1] == '&');
    at += kField.size();
    if (!starts_parameter) continue;
    const size_t end = masked.find_first_of("& ", at);
    masked.replace(at, (end == std::string::npos ? masked.size() : end) - at, kMask);
  }
  return masked;
}

std::string TVerboseTrace::MaskCredentials(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  const std::string name = platform::Trim(line.substr(0, colon));
  if (IsChallengeHeader(name)) {
    // NTLM and Negotiate challenges carry handshake blobs: the scheme shows, the blob not.
    const std::string value = platform::Trim(line.substr(colon + 1));
    const size_t blank = value.find(' ');
    const std::string scheme = value.substr(0, blank);
    if (blank == std::string::npos ||
        !(platform::SameText(scheme, "NTLM") || platform::SameText(scheme, "Negotiate"))) {
      return std::string(line);
    }
    return std::string(line.substr(0, colon + 1)) + " " + scheme + " " + std::string(kMask);
  }
  if (!IsCredentialHeader(name)) return std::string(line);
  std::string value = platform::Trim(line.substr(colon + 1));
  size_t blank = value.find(' ');
  std::string scheme = blank == std::string::npos ? std::string() : value.substr(0, blank + 1);
  return std::string(line.substr(0, colon + 1)) + " " + scheme + std::string(kMask);
}

void TVerboseTrace::Status(TStatus status, const std::string& text) {
  Clock::time_point now = Clock::now();
  switch (status) {
    case hsResolving:
      resolving_ = now;
      break;
    case hsConnecting:
      connecting_ = now;
      break;
    case hsConnected:
      connected_ = true;
      connection_open_ = true;
      connected_at_ = now;
      break;
    case hsDisconnecting:
    case hsDisconnected:
      // The client closes before every connect and after a failed one: a close of a
      // connection that was never open says nothing.
      if (!connection_open_) return;
      if (status == hsDisconnected) connection_open_ = false;
      break;
    default:
      break;
  }
  if (!text.empty()) out_ << "* " << OneLine(text) << "\n" << std::flush;
}

void TVerboseTrace::Phase(const TPhaseReport& report) {
  if (report.Outcome == poStarted) return;
  const bool done = report.Outcome == poSucceeded;
  out_ << "* " << PhaseWithPeer(report.Phase, report.Peer)
       << (done ? ": done in " : ": failed after ") << report.ElapsedMs() << " ms";
  if (report.Phase == phTlsHandshake && done) {
    out_ << " (" << report.TlsProtocol << ", " << report.TlsCipher << ", subject "
         << report.PeerSubject << ", issuer " << report.PeerIssuer << ")";
  } else if (!report.Detail.empty() && report.Phase != phProxyAuth) {
    out_ << " (" << report.Detail << ")";
  }
  out_ << "\n" << std::flush;
}

void TVerboseTrace::Sent(std::string_view bytes) {
  if (tls_started_ && !tls_done_) {
    tls_done_ = true;
    tls_end_ = Clock::now();
  }
  Feed(sent_, TDirection::kSent, bytes);
}

void TVerboseTrace::Received(std::string_view bytes) {
  if (!first_byte_ && !bytes.empty()) first_byte_ = Clock::now();
  Feed(received_, TDirection::kReceived, bytes);
}

void TVerboseTrace::Feed(TSide& side, TDirection direction, std::string_view bytes) {
  while (!bytes.empty()) {
    if (side.part == TPart::kSkipUntilNextRequest) return;
    if (side.part == TPart::kBody) {
      long long take = std::min<long long>(side.body_left, static_cast<long long>(bytes.size()));
      side.body_left -= take;
      bytes.remove_prefix(static_cast<size_t>(take));
      if (side.body_left == 0) side = TSide{};
      continue;
    }
    size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      side.pending.append(bytes);
      return;
    }
    side.pending.append(bytes.substr(0, newline));
    bytes.remove_prefix(newline + 1);
    std::string line = std::move(side.pending);
    side.pending.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() && !side.first_line) {
      HeadEnded(side, direction);
    } else if (!line.empty()) {
      HeadLine(side, direction, line);
    }
  }
}

void TVerboseTrace::HeadLine(TSide& side, TDirection direction, const std::string& line) {
  const bool sent = direction == TDirection::kSent;
  if (side.first_line) {
    side.first_line = false;
    if (sent) {
      // A new request: whatever the previous reply still had is over.
      received_ = TSide{};
      first_byte_.reset();
      request_sent_ = true;
      last_request_ = Clock::now();
      connect_request_open_ = line.rfind("CONNECT ", 0) == 0;
      last_request_was_connect_ = connect_request_open_;
      if (connect_request_open_ || line.find(" http://") != std::string::npos ||
          line.find(" https://") != std::string::npos) {
        via_proxy_ = true;
      }
    } else {
      int code = StatusCodeOf(line);
      side.informational = code >= 100 && code < 200;
      if (connect_request_open_ && !side.informational) {
        connect_request_open_ = false;
        in_tunnel_ = code >= 200 && code < 300;
        // The proxy's yes starts the handshake with the origin inside the tunnel.
        if (in_tunnel_) {
          tls_started_ = true;
          tls_start_ = Clock::now();
        }
      }
    }
  } else if (std::optional<std::string> length = HeaderValue(line, "Content-Length")) {
    side.content_length = platform::StrToIntDef(*length, -1);
  }
  const std::string shown = sent ? MaskAccessToken(MaskCredentials(line)) : MaskCredentials(line);
  out_ << (sent ? "> " : "< ") << shown << "\n" << std::flush;
}

void TVerboseTrace::HeadEnded(TSide& side, TDirection direction) {
  out_ << (direction == TDirection::kSent ? ">" : "<") << "\n" << std::flush;
  if (direction == TDirection::kReceived && side.informational) {
    side = TSide{};
    return;
  }
  // A request body is always framed by its length; a reply body without a length (chunked,
  // until close, or a tunnel's bytes) lasts until the next request.
  if (side.content_length > 0) {
    side.part = TPart::kBody;
    side.body_left = side.content_length;
  } else if (direction == TDirection::kSent || side.content_length == 0) {
    side = TSide{};
  } else {
    side.part = TPart::kSkipUntilNextRequest;
  }
}

std::string TVerboseTrace::FailedHop(std::exception_ptr failure) const {
  const bool proxy = via_proxy_ || !client_->ProxyParams().ProxyServer().empty();
  try {
    std::rethrow_exception(failure);
  } catch (const EOpenSSLError&) {
    return "TLS handshake";
  } catch (const EHTTPProtocolException& error) {
    if (last_request_was_connect_ && !in_tunnel_) return "CONNECT";
    if (error.ReplyStatus == 407) return "proxy reply";
    if (in_tunnel_ || !proxy) return "origin reply";
    // Gateway statuses are the proxy's own word about the origin it could not reach.
    if (error.ReplyStatus == 502 || error.ReplyStatus == 503 || error.ReplyStatus == 504) {
      return "proxy reply";
    }
    return "origin reply";
  } catch (...) {
    // Any other failure is named by how far the exchange got, below.
  }
  if (!connected_) {
    if (!connecting_ && !resolving_) return "no request sent";
    return proxy ? "proxy connect" : "origin connect";
  }
  if (tls_started_ && !tls_done_) return "TLS handshake";
  if (last_request_was_connect_ && !in_tunnel_) return "CONNECT";
  if (in_tunnel_ || !proxy) return "origin reply";
  return "proxy reply";
}

void TVerboseTrace::ReportPeer(const TTlsPeerReport& report) {
  const std::string text = PeerReportText(report);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out_ << "* TLS " << text.substr(start, end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out_ << std::flush;
}

void TVerboseTrace::ReportFailure(std::exception_ptr failure) {
  out_ << "! failed at: " << FailedHop(failure) << "\n";
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& error) {
    if (!error.ReplyBody.empty()) {
      const std::string masked =
          secrets_ != nullptr ? secrets_->Apply(error.ReplyBody) : error.ReplyBody;
      const std::string_view body(masked);
      const std::string_view shown = body.substr(0, kErrorBodyShownBytes);
      out_ << "! error body:\n" << shown;
      if (shown.back() != '\n') out_ << "\n";
      if (body.size() > shown.size()) {
        out_ << "! (" << body.size() - shown.size() << " more bytes of the error body not shown)\n";
      }
    }
  } catch (...) {
    // Only an error reply has a body to show; the caller prints every failure's message.
  }
  out_ << std::flush;
}

long long TVerboseTrace::Since(const std::optional<Clock::time_point>& from,
                               const std::optional<Clock::time_point>& to) const {
  if (!from || !to) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
}

void TVerboseTrace::ReportTiming() {
  auto text = [](long long ms) { return ms < 0 ? std::string("-") : std::to_string(ms) + " ms"; };
  std::optional<Clock::time_point> start = start_;
  std::optional<Clock::time_point> now = Clock::now();
  out_ << "* timing: resolve " << text(Since(resolving_, connecting_)) << ", connect "
       << text(Since(connecting_, connected_at_)) << ", TLS " << text(Since(tls_start_, tls_end_))
       << ", first byte " << text(Since(start, first_byte_)) << ", total "
       << text(Since(start, now)) << "\n"
       << std::flush;
}

}  // namespace proxytest
