#pragma once

#include <string>
#include <string_view>

namespace proxytest {

// The product a reply's Server line names, when it is a known proxy's: "tinyproxy/1.11.1"
// gives "tinyproxy", "Apache/2.4.57 (Debian)" gives "Apache httpd"; "" for any other line.
std::string ProxyProductOf(std::string_view server_line);

// Whether that product is only ever a proxy, so that a reply naming it is a proxy's own page
// whatever the request (squid, tinyproxy, Privoxy, mitmproxy). Apache httpd and HAProxy also
// serve or front services, so their name alone tells nothing.
bool NamesProxyOnlyProduct(std::string_view server_line);

}  // namespace proxytest
