#pragma once

#include <cstdint>
#include <string>

#include "discovery/proxy_candidate.h"

namespace proxytest {

// From discovery/bounded_run.h, which is not included: its outcomes (coFailed) would meet the
// diagnosis's in the headers that include this one.
struct TChildResult;

// Why a PAC file gave no answer.
enum TPacFault {
  pfLibrary,  // pacparser is missing or cannot start: this program's own failure
  pfFetch,    // the file could not be fetched or read (an HTTP error, a refused certificate)
  pfScript,   // the script does not parse, or FindProxyForURL raised
  pfAnswer,   // the answer is no list of ways (not a string, or an entry that cannot be read)
  pfTimeout,  // FindProxyForURL did not answer within the limit
};

// A PAC script that cannot be loaded or run, or a missing pacparser library. The message says
// which and carries pacparser's own error text; Fault says which kind.
class EPacScriptError : public EProxyDiscoveryError {
 public:
  EPacScriptError(const std::string& message, TPacFault fault)
      : EProxyDiscoveryError(message), Fault(fault) {}
  // A file that cannot be used, which a browser passes over for DIRECT: a fetch, script or
  // answer fault (not a missing library, not a run out of time).
  bool Unusable() const { return Fault == pfFetch || Fault == pfScript || Fault == pfAnswer; }

  TPacFault Fault;
};

// The pacparser library of the POSIX evaluator (libpacparser.so.1), loaded by name at the first
// evaluation (a setting, so a test can point it at a missing file). Loaded at run time rather
// than linked, as OpenSSL is: the program starts and works without it, and only a PAC file
// then fails, with a message that says why. Windows evaluates with WinHTTP instead.
extern std::string PacParserLibraryName;

// The limit of one PAC script's run when the connect has none: a script never runs unbounded.
inline constexpr int32_t kDefaultPacRunLimitMs = 20000;

// A PAC script's run limit for a connect limit (0 or less for none): the connect limit itself,
// else kDefaultPacRunLimitMs.
inline int32_t PacRunLimit(int32_t connect_timeout_ms) {
  return connect_timeout_ms > 0 ? connect_timeout_ms : kDefaultPacRunLimitMs;
}

// Runs FindProxyForURL(url, host) of the script and returns its answer; `name` (where the
// script came from) and the limit are named when it runs out.
// POSIX: pacparser, the answer as written. pacparser has one engine per process and no way to
// interrupt it, so each run takes place in a child process of its own (RunBounded), which is
// killed when limit_ms (0 or less: kDefaultPacRunLimitMs) passes; a thread could not be
// stopped, and one left spinning would hold the only engine for good. Its DNS functions
// (dnsResolve, isInNet with a name) use the system resolver.
// Windows: WinHTTP's evaluator (WinHttpGetProxyForUrl), which is handed the script from a
// loopback server of this run's own, since it takes scripts by URL only; its proxy server list
// comes back written as a PAC answer (WindowsListAsPacAnswer). Its run is left behind at the
// limit (RunBounded), as nothing stops it.
std::string EvaluatePacScript(const std::string& script, const std::string& url,
                              const std::string& host, const std::string& name, int32_t limit_ms);

// What a bounded run of `name`'s FindProxyForURL comes to, for either evaluator: the answer, or
// the EPacScriptError it stands for (a failure's kind travels as the result's code). `fate` says
// what became of a run that outlived limit_ms: "stopped" (POSIX) or "left behind" (Windows).
std::string PacRunAnswer(const TChildResult& result, const std::string& name, int32_t limit_ms,
                         const std::string& fate);

}  // namespace proxytest
