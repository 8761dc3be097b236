#pragma once

#include "http/http_types.h"

// Choosing the route of a pass (direct, direct TLS, proxy, proxy tunnel) and opening the
// CONNECT tunnel through a proxy.
namespace proxytest {

class TCustomHTTP;
class THTTPRequest;

// Points the connection at the proxy or at the target, closes it when that endpoint changes or
// when it still runs through a tunnel the new route cannot use, and switches the TLS IO
// handler between plain transfer and TLS. Raises EIOHandlerPropInvalid for an https target
// without a TLS IO handler.
THTTPRouteKind SelectRoute(TCustomHTTP& client);

// Stores the route in the request, gives a proxied request its absolute target, and sets the
// keep-alive header of an HTTP/1.0 request (left on the request for later calls).
void PrepareRoute(TCustomHTTP& client, THTTPRequest& request, THTTPRouteKind route);

// Sends CONNECT for the target's host and port until the proxy answers 200 (answering its
// challenges), then starts TLS inside the tunnel, checking the certificate for the target's
// host. Gives up after RedirectMaximum attempts with the proxy's last status line.
void OpenTunnel(TCustomHTTP& client);

}  // namespace proxytest
