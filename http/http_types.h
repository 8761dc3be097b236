#pragma once

#include <string_view>

#include "platform/enum_set.h"

// The enumerations of the HTTP client.
namespace proxytest {

enum THTTPMethod { hmHead, hmGet, hmPost, hmOptions, hmTrace, hmPut, hmDelete, hmConnect };

enum THTTPProtocolVersion { pv1_0, pv1_1 };

enum THTTPOption { hoInProcessAuth, hoKeepOrigProtocol, hoForceEncodeParams };
using THTTPOptions = platform::TSet<THTTPOption>;

// Where the TCP connection goes, whether TLS is used and how the request line names its target.
enum THTTPRouteKind { rkDirect, rkDirectTls, rkProxy, rkProxyTunnel };

// What the request cycle does after a reply.
enum THTTPNextStep { nsFollow, nsDone, nsUndecided, nsRetryAuth };

// "1.0" or "1.1", as written after "HTTP/".
constexpr std::string_view ProtocolVersionText(THTTPProtocolVersion version) {
  return version == pv1_0 ? "1.0" : "1.1";
}

// The method word of a request line, with its trailing blank.
constexpr std::string_view MethodWord(THTTPMethod method) {
  switch (method) {
    case hmHead:
      return "HEAD ";
    case hmGet:
      return "GET ";
    case hmPost:
      return "POST ";
    case hmOptions:
      return "OPTIONS ";
    case hmTrace:
      return "TRACE ";
    case hmPut:
      return "PUT ";
    case hmDelete:
      return "DELETE ";
    case hmConnect:
      return "CONNECT ";
  }
  return {};
}

}  // namespace proxytest
