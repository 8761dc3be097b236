#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/failed_step.h"
#include "app/proxy_click.h"
#include "app/settings.h"
#include "message/authentication.h"
#include "platform/deadline.h"
#include "tls/peer_report.h"

namespace proxytest {

// One request of a watched click and the first final head of its reply, as the client reported
// them.
struct TRouteExchange {
  std::string RequestLine;
  std::string StatusLine;  // empty when no reply head came
  // The code and reason of the status line as the stack read it; 0 when no reply head came,
  // -1 for a status line the stack does not take as one.
  int32_t Status = 0;
  std::string Reason;
  std::vector<std::string> HeadLines;  // "Name: value", as received
  // The scheme word of the Proxy-Authorization the request carried ("Negotiate"); "" for none.
  std::string ProxyScheme;
  // From the request's write to the reply's first byte (a CONNECT: to its answer read);
  // -1 while none came. Taken from the client's steps.
  double FirstByteMs = -1;

  bool IsConnect() const { return RequestLine.rfind("CONNECT ", 0) == 0; }
  // The code with the reason, "407 Proxy Authentication Required"; the status line itself when
  // the stack took it as none.
  std::string StatusText() const;
  // The value of the first header of that name (without regard to case); "" when absent.
  std::string Header(std::string_view name) const;
};

// What a watched click went through and how it ended.
struct TRouteOutcome {
  std::vector<TRouteExchange> Exchanges;
  bool Connected = false;  // a TCP connect succeeded
  std::optional<TTlsPeerReport> Tls;
  double TlsMs = 0;  // the TLS handshake with the origin, as its step took
  // Null when the click returned a body; the failure otherwise, and the step it ended in.
  std::exception_ptr Failure;
  std::optional<TFailedStep> FailedStep;
  // The click was stopped on purpose once the proxy opened the tunnel.
  bool StoppedAtTunnel = false;
  std::string Body;  // the reply body, or the error reply's body
  double Milliseconds = 0;

  // The last exchange, or none.
  const TRouteExchange* Last() const { return Exchanges.empty() ? nullptr : &Exchanges.back(); }
  // The last CONNECT exchange, or none.
  const TRouteExchange* LastConnect() const;
  // The last exchange that was not a CONNECT (the request to the service), or none.
  const TRouteExchange* LastRequest() const;
};

// How to run one watched click.
struct TRouteOptions {
  TProxyTestFields Fields;  // an empty ProxyServer goes direct
  // The proxy scheme to answer with, the credentials of Fields kept through every challenge;
  // null leaves the choice to the click.
  const TAuthenticationClass* Scheme = nullptr;
  // For https through a proxy: stop once the proxy has opened the tunnel (credentials tested).
  bool StopAtTunnel = false;
  // Limit of the connect, of every read and of the TLS handshake's waits.
  int32_t TimeoutMs = 10000;
  // The connect's own limit (0 takes TimeoutMs).
  int32_t ConnectTimeoutMs = 0;
  // The deadline the whole click ends with (a diagnosis run's); none leaves the click the
  // settings' TotalTimeout.
  platform::TDeadline Deadline{0};
  // Roots that verify the service's certificate besides the system's; a refused certificate
  // is reported, not fatal, so the click goes on as the window's would.
  std::string CaFile;
  // Roots for a proxy reached over TLS besides the system's ("" = the settings' CA file).
  std::string ProxyCaFile;
};

// Runs the window's click once on a client of its own, watching each request, each reply
// head and the TLS handshake. Never raises for a failure of the click: it is in the outcome.
TRouteOutcome RunWatchedClick(const TSettings& settings, const TRouteOptions& options);

}  // namespace proxytest
