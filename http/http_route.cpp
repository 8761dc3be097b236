#include "http/http_route.h"

#include "platform/stream.h"
#include "platform/text.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

// The TLS handler whose switch and tunnel settings the route writes; nullptr when the
// connection's handler cannot run TLS.
TSSLIOHandlerSocket* TlsHandlerOf(TTCPConnection& connection) {
  return dynamic_cast<TSSLIOHandlerSocket*>(connection.IOHandler());
}

bool TlsInUse(const TTCPConnection& connection) {
  return connection.IOHandler() != nullptr && connection.IOHandler()->TlsInUse();
}

bool IsHttps(const TURI& target) {
  return platform::SameText(target.ProtocolPart, "HTTPS");
}

}  // namespace

THTTPRoute ChooseRoute(const TURI& target, const TProxyConnectionInfo& proxy) {
  const bool https = IsHttps(target);
  if (!proxy.ProxyServer().empty()) {
    return {https ? rkProxyTunnel : rkProxy, proxy.ProxyServer(), proxy.ProxyPort()};
  }
  return {https ? rkDirectTls : rkDirect, target.HostPart, platform::StrToInt(target.PortPart)};
}

void SwitchTlsForRoute(TTCPConnection& connection, THTTPRouteKind route, bool proxy_over_tls) {
  TSSLIOHandlerSocket* tls = TlsHandlerOf(connection);
  if (tls != nullptr) tls->HandshakeTimeout = connection.ReadTimeout;
  const bool to_proxy = route == rkProxy || route == rkProxyTunnel;
  const bool over_tls = to_proxy && proxy_over_tls;
  if (over_tls && tls == nullptr) throw EIOHandlerPropInvalid();
  if (tls != nullptr && tls->ProxyOverTls != over_tls) {
    // A connection opened with (or without) TLS to a proxy cannot change its way in.
    if (connection.IsConnected()) connection.CloseConnection();
    tls->ProxyOverTls = over_tls;
  }
  switch (route) {
    case rkProxy:
    case rkProxyTunnel:
      // An https target behind a proxy needs the TLS handler for the switch after CONNECT;
      // refuse before anything is sent rather than after the proxy opened the tunnel.
      if (route == rkProxyTunnel && tls == nullptr) throw EIOHandlerPropInvalid();
      // TLS running on a connection to the proxy means an earlier tunnel: neither a new
      // CONNECT nor a plain proxied request may be written into it.
      if (TlsInUse(connection) && connection.IsConnected()) connection.CloseConnection();
      if (tls != nullptr) tls->SetPlainTransfer(true);
      break;
    case rkDirectTls:
      if (tls == nullptr) throw EIOHandlerPropInvalid();
      // An open connection in plain transfer carried plain HTTP (a redirect from http to
      // https on the same host and port): TLS starts on a new one, never behind bytes that
      // came in the clear.
      if (!TlsInUse(connection) && connection.IsConnected()) connection.CloseConnection();
      tls->SetPlainTransfer(false);
      break;
    case rkDirect:
      // Nor does plain HTTP go out on a connection that carried TLS.
      if (TlsInUse(connection) && connection.IsConnected()) connection.CloseConnection();
      if (tls != nullptr) tls->SetPlainTransfer(true);
      break;
  }
}

void PrepareRouteHeaders(THTTPRequest& request, THTTPRouteKind route, THTTPProtocolVersion version,
                         TURI& target) {
  request.RouteKind = route;
  const bool http10 = version == pv1_0;
  switch (route) {
    case rkDirect:
      if (http10 && request.Connection.empty()) request.Connection = "keep-alive";
      break;
    case rkProxy:
      request.RequestTarget = target.PlainUri();
      if (http10 && request.Connection.empty()) request.ProxyConnection = "keep-alive";
      break;
    case rkDirectTls:
    case rkProxyTunnel:
      request.Connection.clear();
      break;
  }
}

// CONNECT has no content, so it carries no Content-Length (a new request's length is -1).
void FillConnectRequest(THTTPRequest& connect, const THTTPRequest& main, const TURI& target) {
  connect.UserAgent = main.UserAgent;
  connect.Host = main.Host;
  connect.Pragma = "no-cache";
  connect.RequestTarget = target.HostPart + ":" + target.PortPart;
  connect.RequestMethod = hmConnect;
  connect.ProxyConnection = "keep-alive";
}

bool ReadConnectAnswer(TTCPConnection& connection, THTTPProtocol& tunnel) {
  THTTPResponse& response = tunnel.Response();
  const std::string line = connection.ReadLine();
  if (line.empty()) {
    response.StatusLine = "HTTP/1.0 200 OK";
    response.Connection = "close";
    return false;
  }
  response.StatusLine = line;
  tunnel.ReadResponseHead();
  return true;
}

void StartTlsInTunnel(TTCPConnection& connection, const std::string& target_host,
                      const std::string& target_port) {
  TSSLIOHandlerSocket* tls = TlsHandlerOf(connection);
  if (tls == nullptr) throw EIOHandlerPropInvalid();
  // Nothing may follow the proxy's answer before the client speaks TLS: buffered bytes would
  // be read later as if they came from the origin through TLS.
  if (connection.PendingInput().Size() > 0) {
    throw EHTTPBadReply(brDataBeforeTlsHandshake, "The proxy sent data before the TLS handshake.");
  }
  // The connect named the proxy; the certificate must be the target's.
  tls->ExpectedHost = target_host;
  tls->HandshakePeer = target_host + ":" + target_port;
  // The handshake ends with the call's time, too.
  tls->HandshakeTimeout = connection.WithinCall(connection.ReadTimeout);
  tls->SetPlainTransfer(false);
}

}  // namespace proxytest
