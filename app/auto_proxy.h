#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "app/proxy_click.h"
#include "discovery/proxy_discovery.h"

namespace proxytest {

class TIOHandlerSocket;

// The proxy field and port of the first HTTP proxy found (for the window's edits); empty
// server and port "0" for DIRECT or a SOCKS proxy.
void FillProxyFields(const TProxyDiscovery& discovery, TProxyTestFields& fields);

// For the window: fills the proxy fields with what discovery finds for the settings' URL and
// returns where it came from, one line. A failure leaves the fields empty ("0" for the port)
// and returns its message.
std::string FillAutoProxyFields(const TSettings& settings, TProxyTestFields& fields);

// Runs `click` once per way the discovery found, in order, until one reaches the service, and
// reports each try and its failure; the fields handed to it name the way tried. A try that
// cannot reach its proxy (IsWayClosed) moves on to the next; any other failure, and the
// failure of the last try, leaves as the exception. SOCKS ways go through `plain` for plain URLs
// and the click's TLS handler for https; both have their SOCKS settings put back afterwards.
using TClick = std::function<void(const TProxyTestFields& fields)>;
void ClickThroughDiscovered(TProxyTest& test, const TProxyTestFields& fields,
                            const TProxyDiscovery& discovery, TIOHandlerSocket* plain,
                            std::ostream& report, const TClick& click);

}  // namespace proxytest
