#include "app/verbose_trace.h"

#include "app/error_report.h"
#include "app/front_end_errors.h"
#include "app/secret_mask.h"
#include "http/http_client.h"
#include "platform/text.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "tls/peer_report.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

constexpr std::string_view kMask = "****";
// Of an error page, the trace shows this much; the rest is counted, not shown.
constexpr size_t kErrorBodyShownBytes = 4096;

bool IsCredentialHeader(std::string_view name) {
  return platform::SameText(name, "Authorization") ||
         platform::SameText(name, "Proxy-Authorization");
}

bool IsChallengeHeader(std::string_view name) {
  return platform::SameText(name, "WWW-Authenticate") ||
         platform::SameText(name, "Proxy-Authenticate");
}

}  // namespace

TVerboseTrace::TVerboseTrace(std::ostream& out, THTTP* client, TSSLIOHandlerSocket* tls,
                             TIOHandler* plain_handler)
    : out_(out), client_(client), tls_(tls), plain_handler_(plain_handler), start_(Clock::now()) {
  auto status = [this](TComponent*, TStatus value, const std::string& text) {
    Status(value, text);
  };
  client_->OnStatus = status;
  // Every step of the call and every head, as the stack reports them (the IO handlers' steps
  // come through the client).
  steps_ = client_->OnPhase.Add([this](TComponent*, const TPhaseReport& report) { Phase(report); });
  if (plain_handler != nullptr) plain_handler->OnStatus = status;
  if (tls != nullptr) {
    tls->OnStatus = status;
    tls->OnStatusInfo = [this](const std::string& message) {
      out_ << "* TLS: " << message << "\n" << std::flush;
    };
  }
}

// The components outlive the trace: they must not call into it once it is gone.
TVerboseTrace::~TVerboseTrace() {
  client_->OnStatus = nullptr;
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
    // Only a whole parameter name counts, so "xautenticacao=" is left as it is.
    const bool starts_parameter = at > 0 && (masked[at - 1] == '?' || masked[at - 1] == '&');
    at += kField.size();
    if (!starts_parameter) continue;
    // The value ends at the next parameter or at the blank before the protocol: "GET
    // /p?autenticacao=ab12&x=1 HTTP/1.1" becomes "GET /p?autenticacao=****&x=1 HTTP/1.1". The
    // search then resumes at the mask, so a repeated parameter is masked too.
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
    // A bare "NTLM" has no blob to hide, and other schemes, such as Basic with its realm, are
    // shown whole because they help explain a refusal.
    if (blank == std::string::npos ||
        !(platform::SameText(scheme, "NTLM") || platform::SameText(scheme, "Negotiate"))) {
      return std::string(line);
    }
    return std::string(line.substr(0, colon + 1)) + " " + scheme + " " + std::string(kMask);
  }
  if (!IsCredentialHeader(name)) return std::string(line);
  std::string value = platform::Trim(line.substr(colon + 1));
  size_t blank = value.find(' ');
  // The scheme keeps its trailing blank, so "Authorization: Basic abc" becomes "Authorization:
  // Basic ****". A value without a blank has no recognisable scheme and is replaced entirely.
  std::string scheme = blank == std::string::npos ? std::string() : value.substr(0, blank + 1);
  return std::string(line.substr(0, colon + 1)) + " " + scheme + std::string(kMask);
}

void TVerboseTrace::Status(TStatus status, const std::string& text) {
  switch (status) {
    case hsConnected:
      connection_open_ = true;
      break;
    case hsDisconnecting:
    case hsDisconnected:
      // The client closes before every connect and after a failed one: a close of a
      // connection that was never open says nothing.
      if (!connection_open_) return;
      // hsDisconnecting leaves the flag set, so the hsDisconnected that follows it is still shown.
      if (status == hsDisconnected) connection_open_ = false;
      break;
    default:
      break;
  }
  if (!text.empty()) out_ << "* " << OneLine(text) << "\n" << std::flush;
}

void TVerboseTrace::Phase(const TPhaseReport& report) {
  if (report.Outcome == poFact) {
    if (report.Head) Head(*report.Head);
    return;
  }
  Note(report);
  if (report.Outcome == poStarted) return;
  const bool done = report.Outcome == poSucceeded;
  out_ << "* " << PhaseWithPeer(report.Phase, report.Peer, report.Target)
       << (done ? ": done in " : ": failed after ") << report.ElapsedMs() << " ms";
  if (report.Phase == phTlsHandshake && done) {
    out_ << " (" << report.TlsProtocol << ", " << report.TlsCipher << ", subject "
         << report.PeerSubject << ", issuer " << report.PeerIssuer << ")";
  } else if (report.Phase == phProxyAuth) {
    // Single sign-on: whose login answered, as no user name was typed.
    const TAuthentication* auth = client_->ProxyParams().ProxyAuth.get();
    if (done && auth != nullptr && !auth->LoggedOnUser().empty()) {
      out_ << " (" << auth->SchemeName() << " as the logged-on user " << auth->LoggedOnUser()
           << ")";
    }
  } else if (!report.Detail.empty()) {
    out_ << " (" << report.Detail << ")";
  }
  out_ << "\n" << std::flush;
}

void TVerboseTrace::Note(const TPhaseReport& report) {
  if (report.Outcome == poStarted) {
    switch (report.Phase) {
      case phTcpConnect:
        connect_last_ = false;
        tunnelled_ = false;
        break;
      case phConnect:
      case phRequestWrite:
        connect_last_ = report.Phase == phConnect;
        break;
      case phTlsHandshake:
        // The proxy said yes to the CONNECT: this handshake is the origin's, in the tunnel.
        if (connect_last_) tunnelled_ = true;
        break;
      default:
        break;
    }
    return;
  }
  if (report.Outcome != poSucceeded) return;
  done_ms_[report.Phase] = report.ElapsedMs();
  if (report.Phase == phFirstByte) first_byte_ = report.Ended;
}

void TVerboseTrace::Head(const THTTPHead& head) {
  const bool sent = head.Direction == hdSent;
  auto line = [&](const std::string& text) {
    const std::string shown = sent ? MaskAccessToken(MaskCredentials(text)) : MaskCredentials(text);
    out_ << (sent ? "> " : "< ") << shown << "\n";
  };
  line(head.StartLine);
  for (const std::string& text : head.Lines)
    line(text);
  out_ << (sent ? ">" : "<") << "\n" << std::flush;
}

bool TVerboseTrace::ViaSocks() const {
  // The cast gives null both for a handler of another type and for no handler at all, and either
  // counts as no SOCKS server.
  auto* socket = dynamic_cast<TIOHandlerSocket*>(client_->IOHandler());
  return socket != nullptr && socket->SocksInfo()->Version != svNoSocks;
}

// Names the party to blame for a step. Connection steps follow from the configuration alone; for a
// request or a reply the tunnel state and the exception itself decide.
std::string TVerboseTrace::FailedHop(std::exception_ptr failure, const TFailedStep& step) const {
  // A SOCKS server relays the origin's replies; an HTTP proxy answers itself.
  const bool proxy = !client_->ProxyParams().ProxyServer().empty();
  switch (step.Phase) {
    case phResolve:
    case phTcpConnect:
      // With either kind of proxy the TCP connection goes to the proxy, so a failed lookup or
      // connect is not the origin's.
      return proxy || ViaSocks() ? "proxy connect" : "origin connect";
    case phSocksHandshake:
      return "proxy connect";
    case phConnect:
      return "CONNECT";
    case phTlsHandshake:
      return "TLS handshake";
    case phProxyAuth:
      // The demand for credentials belongs to the latest request: a CONNECT if that was the last
      // one written, otherwise an ordinary request through the proxy.
      return connect_last_ ? "CONNECT" : "proxy reply";
    case phRequestWrite:
    case phFirstByte:
    case phBody:
      break;
  }
  const std::string what = step.Phase == phRequestWrite ? " request" : " reply";
  // Inside a tunnel, or without an HTTP proxy, the other end of the conversation is the origin.
  if (tunnelled_ || !proxy) return "origin" + what;
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& error) {
    // Gateway statuses are the proxy's own word about the origin it could not reach.
    const int32_t code = error.ReplyStatus;
    // Through a plain HTTP proxy, a 404 is thus reported as "origin reply" and a 502 as "proxy
    // reply".
    if (code == 407 || code == 502 || code == 503 || code == 504) return "proxy" + what;
    return "origin" + what;
  } catch (...) {
    // Without a reply of its own, the failure is the proxy's: it is the one talked to.
  }
  return "proxy" + what;
}

std::string TVerboseTrace::FailedAt(std::exception_ptr failure,
                                    const std::optional<TFailedStep>& step) const {
  try {
    std::rethrow_exception(failure);
  } catch (const EBodyOutputError&) {
    return "writing the body out";
  } catch (...) {
    // A failure of the exchange, named by its step below.
  }
  if (!step) return "no request sent";
  const std::string hop = FailedHop(failure, *step);
  const std::string where = PhaseWithPeer(step->Phase, step->Peer, step->Target);
  if (where.starts_with(hop)) return where;
  return hop + " (" + where + ")";
}

void TVerboseTrace::ReportPeer(const TTlsPeerReport& report) {
  const std::string text = PeerReportText(report);
  size_t start = 0;
  while (start < text.size()) {
    // On a last line without a line end, end is npos and the length becomes very large; substr
    // cuts it to what remains. A text that does end with one leaves the loop at the while test,
    // without an extra empty line.
    const size_t end = text.find('\n', start);
    out_ << "* TLS " << text.substr(start, end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out_ << std::flush;
}

void TVerboseTrace::ReportFailure(std::exception_ptr failure,
                                  const std::optional<TFailedStep>& step) {
  out_ << "! failed at: " << FailedAt(failure, step) << "\n";
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& error) {
    // Besides leaving out an empty section, this test matters to shown.back() below, which needs
    // at least one byte.
    if (!error.ReplyBody.empty()) {
      const std::string masked =
          secrets_ != nullptr ? secrets_->Apply(error.ReplyBody) : error.ReplyBody;
      const std::string_view body(masked);
      const std::string_view shown = body.substr(0, kErrorBodyShownBytes);
      out_ << "! error body:\n" << shown;
      if (shown.back() != '\n') out_ << "\n";
      // Counts the masked text, which can differ in length from what was received: 5000 bytes
      // after masking give 904 more.
      if (body.size() > shown.size()) {
        out_ << "! (" << body.size() - shown.size() << " more bytes of the error body not shown)\n";
      }
    }
  } catch (...) {
    // Only an error reply has a body to show; the caller prints every failure's message.
  }
  out_ << std::flush;
}

// Resolve, connect and TLS are durations of single steps, whereas first byte and total are
// measured from construction, so the figures are not meant to add up. A step that has not
// succeeded, such as TLS on a plain connection, shows "-".
void TVerboseTrace::ReportTiming() {
  auto text = [](const std::optional<long long>& ms) {
    return ms ? std::to_string(*ms) + " ms" : std::string("-");
  };
  auto since_start = [this](Clock::time_point at) -> long long {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
  };
  const std::optional<long long> first_byte =
      first_byte_ ? std::optional<long long>(since_start(*first_byte_)) : std::nullopt;
  out_ << "* timing: resolve " << text(done_ms_[phResolve]) << ", connect "
       << text(done_ms_[phTcpConnect]) << ", TLS " << text(done_ms_[phTlsHandshake])
       << ", first byte " << text(first_byte) << ", total " << text(since_start(Clock::now()))
       << "\n"
       << std::flush;
}

}  // namespace proxytest
