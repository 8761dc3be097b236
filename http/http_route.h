#pragma once

#include <cstdint>
#include <string>

#include "http/http_errors.h"
#include "http/http_protocol.h"
#include "http/http_types.h"
#include "message/proxy_connection_info.h"
#include "message/uri.h"
#include "tcp/tcp_connection.h"

// The pieces of a pass's route (direct, direct TLS, proxy, proxy tunnel) and of the CONNECT
// tunnel through a proxy. The client puts them together; nothing here calls back into it.
namespace proxytest {

// Where the connection of a pass goes: the proxy when one is set, else the target.
struct THTTPRoute {
  THTTPRouteKind Kind = rkDirect;
  std::string Host;
  int32_t Port = 0;
};
THTTPRoute ChooseRoute(const TURI& target, const TProxyConnectionInfo& proxy);

// Switches the TLS IO handler between plain transfer and TLS for the route, closing a
// connection that still runs TLS of an earlier tunnel when the route goes to the proxy.
// proxy_over_tls: the proxy of a proxy route is reached over TLS; a connection made the other
// way is closed. Raises EIOHandlerPropInvalid for an https target, or a proxy reached over
// TLS, without a TLS IO handler.
void SwitchTlsForRoute(TTCPConnection& connection, THTTPRouteKind route,
                       bool proxy_over_tls = false);

// Stores the route in the request, gives a proxied request its absolute target, and sets the
// keep-alive header of an HTTP/1.0 request (left on the request for later calls).
void PrepareRouteHeaders(THTTPRequest& request, THTTPRouteKind route, THTTPProtocolVersion version,
                         TURI& target);

// The CONNECT request: host and port of the target, the main request's agent and host.
void FillConnectRequest(THTTPRequest& connect, const THTTPRequest& main, const TURI& target);

// Reads the proxy's answer to CONNECT; a proxy that answers with an empty line has accepted.
// False for that empty line: no head was read.
bool ReadConnectAnswer(TTCPConnection& connection, THTTPProtocol& tunnel);

// After the proxy's 200: TLS starts inside the tunnel, the certificate checked for
// target_host, the handshake within the connection's ReadTimeout. Refuses bytes the proxy sent
// after its answer.
void StartTlsInTunnel(TTCPConnection& connection, const std::string& target_host,
                      const std::string& target_port);

}  // namespace proxytest
