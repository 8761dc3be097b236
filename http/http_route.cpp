#include "http/http_route.h"

#include <string>

#include "http/http_client.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

TSSLIOHandlerSocket* TlsHandlerOf(TCustomHTTP& client) {
  return dynamic_cast<TSSLIOHandlerSocket*>(client.IOHandler());
}

bool IsHttps(const TURI& target) {
  return platform::SameText(target.ProtocolPart, "HTTPS");
}

THTTPRouteKind SelectProxyRoute(TCustomHTTP& client, bool https) {
  const TProxyConnectionInfo& proxy = client.ProxyParams();
  const bool endpoint_changes =
      !platform::SameText(client.Host(), proxy.ProxyServer()) || client.Port() != proxy.ProxyPort();
  if (endpoint_changes && client.IsConnected()) client.CloseConnection();
  client.StoreEndpoint(proxy.ProxyServer(), proxy.ProxyPort());
  TSSLIOHandlerSocket* tls = TlsHandlerOf(client);
  // An https target behind a proxy needs the TLS handler for the switch after CONNECT;
  // refuse before anything is sent rather than after the proxy opened the tunnel.
  if (https && tls == nullptr) throw EIOHandlerPropInvalid();
  // TLS running on a connection to the proxy means an earlier tunnel: neither a new CONNECT
  // nor a plain proxied request may be written into it.
  if (tls != nullptr && !tls->PlainTransfer() && client.IsConnected()) client.CloseConnection();
  if (tls != nullptr) tls->SetPlainTransfer(true);
  return https ? rkProxyTunnel : rkProxy;
}

THTTPRouteKind SelectDirectRoute(TCustomHTTP& client, bool https) {
  const TURI& target = client.TargetUri();
  const std::string host = target.HostPart;
  const int32_t port = platform::StrToInt(target.PortPart);
  if (!platform::SameText(client.Host(), host) || client.Port() != port) {
    if (client.IsConnected()) client.CloseConnection();
    client.SetHost(host);
    client.SetPort(port);
  }
  TSSLIOHandlerSocket* tls = TlsHandlerOf(client);
  if (https) {
    if (tls == nullptr) throw EIOHandlerPropInvalid();
    tls->SetPlainTransfer(false);
    return rkDirectTls;
  }
  if (tls != nullptr) tls->SetPlainTransfer(true);
  return rkDirect;
}

// The CONNECT request: host and port of the target, the main request's agent and host.
void FillConnectRequest(THTTPRequest& connect, const THTTPRequest& main, const TURI& target) {
  connect.UserAgent = main.UserAgent;
  connect.Host = main.Host;
  connect.SetContentLength(main.ContentLength());
  connect.Pragma = "no-cache";
  connect.RequestTarget = target.HostPart + ":" + target.PortPart;
  connect.RequestMethod = hmConnect;
  connect.ProxyConnection = "keep-alive";
}

// Reads the proxy's answer; a proxy that answers with an empty line has accepted.
void ReadConnectAnswer(TCustomHTTP& client, THTTPProtocol& tunnel) {
  THTTPResponse& response = tunnel.Response();
  const std::string line = client.ReadLine();
  if (line.empty()) {
    response.StatusLine = "HTTP/1.0 200 OK";
    response.Connection = "close";
    return;
  }
  response.StatusLine = line;
  tunnel.ReadResponseHead();
}

void StartTlsInTunnel(TCustomHTTP& client) {
  TSSLIOHandlerSocket* tls = TlsHandlerOf(client);
  if (tls == nullptr) throw EIOHandlerPropInvalid();
  // Nothing may follow the proxy's answer before the client speaks TLS: buffered bytes would
  // be read later as if they came from the origin through TLS.
  if (client.PendingInput().Size() > 0) {
    throw EException("The proxy sent data before the TLS handshake.");
  }
  // The connect named the proxy; the certificate must be the target's.
  tls->ExpectedHost = client.TargetUri().HostPart;
  tls->SetPlainTransfer(false);
}

}  // namespace

THTTPRouteKind SelectRoute(TCustomHTTP& client) {
  const bool https = IsHttps(client.TargetUri());
  if (!client.ProxyParams().ProxyServer().empty()) return SelectProxyRoute(client, https);
  return SelectDirectRoute(client, https);
}

void PrepareRoute(TCustomHTTP& client, THTTPRequest& request, THTTPRouteKind route) {
  request.RouteKind = route;
  const bool http10 = client.ProtocolVersion == pv1_0;
  switch (route) {
    case rkDirect:
      if (http10 && request.Connection.empty()) request.Connection = "keep-alive";
      break;
    case rkProxy:
      request.RequestTarget = client.TargetUri().PlainUri();
      if (http10 && request.Connection.empty()) request.ProxyConnection = "keep-alive";
      break;
    case rkDirectTls:
    case rkProxyTunnel:
      request.Connection.clear();
      break;
  }
}

void OpenTunnel(TCustomHTTP& client) {
  THTTPProtocol tunnel(&client);
  FillConnectRequest(tunnel.Request(), client.Request(), client.TargetUri());
  platform::TMemoryStream answer_body;
  tunnel.Response().BodySink = &answer_body;
  for (int32_t attempt = 1;; ++attempt) {
    client.EnsureConnected(tunnel.Response());
    tunnel.WriteRequestHead(nullptr);  // no cookies for the proxy
    ReadConnectAnswer(client, tunnel);
    if (tunnel.Response().StatusCode() == 200) {
      StartTlsInTunnel(client);
      return;
    }
    // Raises for every answer it does not accept; an accepted one sends CONNECT again.
    tunnel.DecideNextStep();
    if (attempt >= client.RedirectMaximum) {
      THTTPResponse& response = tunnel.Response();
      throw EHTTPProtocolException(response.StatusCode(), response.StatusLine, std::string());
    }
  }
}

}  // namespace proxytest
