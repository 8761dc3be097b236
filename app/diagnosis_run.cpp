#include "app/diagnosis_run.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "app/error_report.h"
#include "message/uri.h"
#include "platform/text.h"
#include "stack/socket_error.h"
#include "stack/stack.h"
#include "tcp/tcp_client.h"
#include "tcp/tcp_errors.h"

namespace proxytest {

namespace {

using Clock = std::chrono::steady_clock;

// Enough of a reply to tell what the peer speaks and to read its status line and challenges.
constexpr int32_t kProbeReplyLimit = 16 * 1024;
constexpr int32_t kDefaultHttpPort = 80;
constexpr int32_t kDefaultHttpsPort = 443;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string PortText(int32_t port) {
  return std::to_string(port);
}

// What a socket error says about reaching the peer, in the user's words.
struct TConnectFailure {
  std::string Cause;
  std::string Fix;
};

// Maps a socket error to a cause and a fix. A code of 0, which SocketCodeOf returns when it finds
// no number, lands in the default branch and is shown as "socket error 0".
TConnectFailure DescribeConnectFailure(int32_t code, const std::string& peer) {
  switch (code) {
    case WSAECONNREFUSED:
      return {"the connection to " + peer + " was refused: nothing listens on that port",
              "check the proxy's port, and that the proxy service is running"};
    case WSAETIMEDOUT:
      return {"the connection to " + peer + " timed out: no answer to the connect",
              "check the address; a firewall may drop connections to that port"};
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return {"the address " + peer + " cannot be reached from this computer",
              "check the proxy's address and this computer's network connection"};
    default:
      return {"the connection to " + peer + " failed (socket error " + std::to_string(code) + ")",
              "check the proxy's address and port"};
  }
}

// The scheme words of every challenge in "Proxy-Authenticate" lines ("NTLM", "Basic").
void CollectSchemes(const std::string& line, std::vector<std::string>& schemes) {
  static constexpr std::string_view kHeader = "Proxy-Authenticate:";
  if (line.size() < kHeader.size() ||
      !platform::SameText(std::string_view(line).substr(0, kHeader.size()), kHeader))
    return;
  std::string value = platform::Trim(line.substr(kHeader.size()));
  std::string scheme = value.substr(0, value.find_first_of(" ,"));
  if (scheme.empty()) return;
  for (const std::string& known : schemes)
    if (platform::SameText(known, scheme)) return;
  schemes.push_back(scheme);
}

// {"NTLM", "Basic"} gives "NTLM, Basic"; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : ", ") + word;
  return text;
}

// A connect with a time limit reports its socket error as text ("Socket Error # 10061\r\n...");
// the code is read back from it so refused, timed out and unreachable are told apart.
int32_t SocketCodeOf(const std::string& message) {
  // Takes the five characters after the prefix, so "Socket Error # 10061\r\n..." gives 10061. A
  // message without the prefix, or with something there that does not convert, gives 0.
  static constexpr std::string_view kPrefix = "Socket Error # ";
  size_t at = message.find(kPrefix);
  if (at == std::string::npos) return 0;
  return platform::TryStrToInt(message.substr(at + kPrefix.size(), 5)).value_or(0);
}

}  // namespace

// Splits the service URL once, so the checks share one host, port and https flag.
TDiagnosisRun::TDiagnosisRun(TSettings settings, TDiagnosisRequest request)
    : settings_(std::move(settings)), request_(std::move(request)) {
  // Reads the member, not the parameter, which the initializer list has already moved from.
  TURI uri(request_.Fields.Url);
  // Any other scheme is treated as plain http: no tunnel, no TLS check, and port 80 by default.
  https_ = platform::SameText(uri.ProtocolPart, "https");
  service_host_ = uri.HostPart;
  std::optional<int32_t> port = platform::TryStrToInt(uri.PortPart);
  // A port that is absent, not a number, zero or negative falls back to the scheme's default. For
  // https, "8443" stays 8443 while "0" becomes 443.
  service_port_ = port && *port > 0 ? *port : (https_ ? kDefaultHttpsPort : kDefaultHttpPort);
}

// Hands the check to the listener as soon as it is done, then stores it. The listener has to come
// first, because the push moves the check's contents away; it sees the checks in the order the
// report lists them.
void TDiagnosisRun::Add(TDiagnosis& diagnosis, TCheckResult check) {
  if (OnCheck) OnCheck(check);
  diagnosis.Checks.push_back(std::move(check));
}

// Adds a skipped entry for the steps from the given one up to, but not including, the direct
// route, so a report keeps its entries when a branch ends early. It counts through the enum, and
// so relies on the steps being consecutive and in the order Run uses. When the service reply
// itself failed, the loop has nothing to add.
void TDiagnosisRun::SkipRest(TDiagnosis& diagnosis, TDiagnosisStep from, const std::string& cause) {
  for (int step = from; step < dsDirectRoute; ++step) {
    TCheckResult skipped;
    skipped.Step = static_cast<TDiagnosisStep>(step);
    skipped.Outcome = coSkipped;
    skipped.Cause = cause;
    Add(diagnosis, std::move(skipped));
  }
}

TCheckResult TDiagnosisRun::CheckProxySource() {
  TCheckResult check;
  check.Step = dsProxySource;
  const TProxyTestFields& fields = request_.Fields;
  if (fields.ProxyServer.empty()) {
    check.Outcome = coFailed;
    check.Cause = "no proxy was given or found";
    check.Fix = "give the proxy's address and port, or set the desktop's proxy settings";
    return check;
  }
  check.AddFact("source", request_.ProxySource);
  check.AddFact("proxy", fields.ProxyServer + ":" + fields.ProxyPort);
  std::optional<int32_t> port = platform::TryStrToInt(fields.ProxyPort);
  proxy_port_ = port.value_or(0);
  if (proxy_port_ < 1 || proxy_port_ > 65535) {
    check.Outcome = coFailed;
    check.Cause = "the proxy port \"" + fields.ProxyPort + "\" is not a port number";
    check.Fix = "give the port as a number from 1 to 65535 (3128 and 8080 are usual)";
    return check;
  }
  check.Outcome = coOk;
  check.Cause = "the proxy " + fields.ProxyServer + ":" + fields.ProxyPort + " came from the " +
                request_.ProxySource;
  return check;
}

TCheckResult TDiagnosisRun::CheckResolve() {
  TCheckResult check;
  check.Step = dsResolve;
  const std::string& host = request_.Fields.ProxyServer;
  const Clock::time_point start = Clock::now();
  if (TStack::IsDottedQuad(host)) {
    addresses_ = {host};
    check.Outcome = coOk;
    check.Cause = "given as an address; nothing to resolve";
  } else {
    try {
      addresses_ = {SharedStack()->HostToAddress(host)};
      check.Outcome = coOk;
      check.Cause = host + " resolved";
    } catch (const ESocketError&) {
      check.Outcome = coFailed;
      check.Cause = "the name " + host + " could not be resolved (" +
                    platform::Trim(ErrorText(std::current_exception())) + ")";
      check.Fix = "check the proxy's name, or this computer's DNS settings";
    }
  }
  check.Milliseconds = MillisecondsSince(start);
  for (const std::string& address : addresses_)
    check.AddFact("address", address);
  return check;
}

TCheckResult TDiagnosisRun::CheckTcpConnect() {
  TCheckResult check;
  check.Step = dsTcpConnect;
  const Clock::time_point start = Clock::now();
  std::vector<std::string> reached;
  TConnectFailure last;
  for (const std::string& address : addresses_) {
    const std::string peer = address + ":" + PortText(proxy_port_);
    const Clock::time_point one = Clock::now();
    TTCPClient client;
    client.SetHost(address);
    client.SetPort(proxy_port_);
    try {
      client.OpenConnection(request_.TimeoutMs);
      client.CloseConnection();
      reached.push_back(address);
      check.AddFact(
          peer, "connected in " + std::to_string(static_cast<int>(MillisecondsSince(one))) + " ms");
    } catch (const ESocketError& error) {
      last = DescribeConnectFailure(error.ErrorCode, peer);
      check.AddFact(peer, last.Cause);
    } catch (const EConnectTimeout&) {
      last = DescribeConnectFailure(WSAETIMEDOUT, peer);
      check.AddFact(peer, last.Cause);
    } catch (const EConnectException& error) {
      last = DescribeConnectFailure(SocketCodeOf(error.Message()), peer);
      check.AddFact(peer, last.Cause);
    }
  }
  check.Milliseconds = MillisecondsSince(start);
  if (reached.empty()) {
    check.Outcome = coFailed;
    check.Cause = last.Cause;
    check.Fix = last.Fix;
    return check;
  }
  addresses_ = reached;
  check.Outcome = coOk;
  check.Cause = "connected to " + reached.front() + ":" + PortText(proxy_port_);
  return check;
}

TCheckResult TDiagnosisRun::CheckSpeaksHttp() {
  TCheckResult check;
  check.Step = dsSpeaksHttp;
  const std::string peer = addresses_.front() + ":" + PortText(proxy_port_);
  const std::string target = service_host_ + ":" + PortText(service_port_);
  // The request the route will need first, without credentials: CONNECT for https, an
  // absolute-URI HEAD for http. Any status line shows HTTP; a 407 names the schemes.
  const std::string probe =
      https_ ? "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"
             : "HEAD " + request_.Fields.Url.substr(0, request_.Fields.Url.find('?')) +
                   " HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
  const Clock::time_point start = Clock::now();
  TTCPClient client;
  client.SetHost(addresses_.front());
  client.SetPort(proxy_port_);
  client.ReadTimeout = request_.TimeoutMs;
  std::string reply;
  try {
    client.OpenConnection(request_.TimeoutMs);
    client.WriteText(probe);
    while (static_cast<int32_t>(reply.size()) < kProbeReplyLimit &&
           reply.find("\r\n\r\n") == std::string::npos) {
      int32_t got = client.FillInputBuffer(false, request_.TimeoutMs, false);
      if (got <= 0) break;
      reply = client.PendingInput().AsString();
    }
    client.CloseConnection();
  } catch (const std::exception&) {
    check.Outcome = coFailed;
    check.Cause = "the proxy at " + peer +
                  " failed while answering: " + platform::Trim(ErrorText(std::current_exception()));
    check.Fix = "check that the port belongs to an HTTP proxy";
    check.Milliseconds = MillisecondsSince(start);
    return check;
  }
  check.Milliseconds = MillisecondsSince(start);
  if (reply.rfind("HTTP/", 0) == 0) {
    std::string status_line = reply.substr(0, reply.find("\r\n"));
    check.AddFact("reply", status_line);
    size_t blank = status_line.find(' ');
    if (blank != std::string::npos)
      probe_status_ = platform::TryStrToInt(status_line.substr(blank + 1, 3)).value_or(0);
    size_t at = 0;
    while ((at = reply.find("\r\n", at)) != std::string::npos) {
      at += 2;
      CollectSchemes(reply.substr(at, reply.find("\r\n", at) - at), offered_schemes_);
    }
    if (!offered_schemes_.empty()) check.AddFact("asks for", Joined(offered_schemes_));
    check.Outcome = coOk;
    check.Cause = "the proxy answered with \"" + status_line + "\"";
    return check;
  }
  check.Outcome = coFailed;
  if (reply.empty()) {
    check.Cause = "the peer at " + peer + " accepted the connection and said nothing";
    check.Fix = "it may be a SOCKS server or a TLS proxy: check the proxy's type and port";
  } else if (reply[0] == 0x15 || reply[0] == 0x16) {
    check.Cause = "the peer at " + peer + " answered with TLS, not HTTP";
    check.Fix = "it is an https proxy: give it as https://" + request_.Fields.ProxyServer + ":" +
                PortText(proxy_port_);
  } else if (reply[0] == 0x05 || reply[0] == 0x00) {
    check.Cause = "the peer at " + peer + " answered like a SOCKS server";
    check.Fix = "use it as a SOCKS proxy (--socks5), or give the HTTP proxy's port";
  } else {
    check.Cause = "the peer at " + peer + " does not speak HTTP";
    check.Fix = "check that the port belongs to an HTTP proxy";
  }
  return check;
}

TDiagnosis TDiagnosisRun::Run() {
  TDiagnosis diagnosis;
  diagnosis.Url = request_.Fields.Url;
  diagnosis.ProxyServer = request_.Fields.ProxyServer;
  diagnosis.ProxyPort = request_.Fields.ProxyPort;
  diagnosis.ProxyUser = request_.Fields.ProxyUser;

  struct TStepCheck {
    TDiagnosisStep step;
    TCheckResult (TDiagnosisRun::*check)();
  };
  static constexpr TStepCheck kChecks[] = {
      {dsProxySource, &TDiagnosisRun::CheckProxySource},
      {dsResolve, &TDiagnosisRun::CheckResolve},
      {dsTcpConnect, &TDiagnosisRun::CheckTcpConnect},
      {dsSpeaksHttp, &TDiagnosisRun::CheckSpeaksHttp},
  };
  bool stopped = false;
  for (const TStepCheck& step : kChecks) {
    TCheckResult result = (this->*step.check)();
    const bool failed = result.Outcome == coFailed;
    Add(diagnosis, std::move(result));
    if (failed) {
      SkipRest(diagnosis, static_cast<TDiagnosisStep>(step.step + 1),
               std::string("needs ") + StepTitle(step.step) + " to succeed");
      stopped = true;
      break;
    }
  }
  (void)stopped;
  return diagnosis;
}

}  // namespace proxytest
