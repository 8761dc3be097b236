#pragma once

#include <exception>
#include <iterator>
#include <optional>

#include "app/failed_step.h"

namespace proxytest {

// What kind of failure ended a run of the command-line twin; each has its own exit status, so
// a script can tell a proxy that is down from a password it refused.
enum TFailureClass {
  fcNone,              // a 2xx reply and its body
  fcFailure,           // anything else: the output file, a local failure (out of descriptors)
  fcUsage,             // the command line cannot be used
  fcProxyUnreachable,  // no connection to the first hop: refused, failed or timed out, also
                       // the SOCKS handshake
  fcNameNotResolved,   // the first hop's name did not resolve, or not in time
  fcProxyAuthRefused,  // the proxy answered 407
  fcConnectRefused,    // the proxy refused the CONNECT tunnel with another status
  fcTlsRefused,        // the TLS handshake failed or timed out, or the certificate check failed
  fcTimeout,           // no answer in time once connected: to CONNECT, the request, the body
  fcErrorStatus,       // a reply with a status other than 2xx
  fcBadReply,          // a reply that broke off or could not be read
};

// The class of a failure that ended in step (TFailedStepWatch::Failed; none when no step had
// started): the step decides where the exception alone does not, as for a time-out or a
// socket error, which belong to the connect, the TLS handshake or the reply.
TFailureClass ClassifyFailure(std::exception_ptr failure, const std::optional<TFailedStep>& step);

// True for a failure of this computer's own resources ("Too many open files"): a socket that
// could not be made, a lookup or connect that ran out of descriptors or buffers. It is no
// failure of the step it came in (fcFailure, exit status 1).
bool IsLocalResourceFailure(std::exception_ptr failure);

// The exit status of each class, in the order of the enumeration: 0 for fcNone, 1 for
// fcFailure, 2 for fcUsage, then 3 to 10. Scripts depend on these numbers: a new class comes
// last.
inline constexpr int kExitStatuses[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
static_assert(std::size(kExitStatuses) == fcBadReply + 1, "one exit status for each class");

constexpr int ExitStatusOf(TFailureClass failure_class) {
  return kExitStatuses[failure_class];
}

// The front ends' statuses that are no failure of a request.
inline constexpr int kExitSuccess = ExitStatusOf(fcNone);
inline constexpr int kExitFailure = ExitStatusOf(fcFailure);
inline constexpr int kExitUsage = ExitStatusOf(fcUsage);
// EX_CONFIG of sysexits.h: the settings file is missing, unreadable or has a fault.
inline constexpr int kExitSettings = 78;

}  // namespace proxytest
