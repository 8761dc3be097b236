#pragma once

#include <exception>

namespace proxytest {

// What kind of failure ended a run of the command-line twin; each has its own exit status, so
// a script can tell a proxy that is down from a password it refused.
enum TFailureClass {
  fcNone,              // a 2xx reply and its body
  fcFailure,           // anything else: the output file, a local failure
  fcUsage,             // the command line cannot be used
  fcProxyUnreachable,  // no connection to the proxy (refused, unreachable, SOCKS refused)
  fcNameNotResolved,   // the proxy's name did not resolve
  fcProxyAuthRefused,  // the proxy answered 407
  fcConnectRefused,    // the proxy refused the CONNECT tunnel with another status
  fcTlsRefused,        // the TLS handshake or the certificate check failed
  fcTimeout,           // a connect or read time-out
  fcErrorStatus,       // a reply with a status other than 2xx
  fcBadReply,          // a reply that broke off or could not be read
};

// How far the exchange got before it failed; the parts of the failure the exception alone
// does not tell.
struct TExchangeProgress {
  bool Connected = false;        // a connection to the first hop was open
  bool TunnelNotOpened = false;  // an error reply was the proxy's answer to CONNECT
};

TFailureClass ClassifyFailure(std::exception_ptr failure, const TExchangeProgress& progress);

// The exit status of each class: 0 for fcNone, 1 for fcFailure, 2 for fcUsage, then 3 to 10
// in the order of the enumeration.
int ExitStatusOf(TFailureClass failure_class);

}  // namespace proxytest
