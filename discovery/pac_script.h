#pragma once

#include <string>

#include "discovery/proxy_candidate.h"

namespace proxytest {

// A PAC script that cannot be loaded or run, or a missing pacparser library. The message says
// which and carries pacparser's own error text.
class EPacScriptError : public EProxyDiscoveryError {
 public:
  using EProxyDiscoveryError::EProxyDiscoveryError;
};

// The pacparser library, loaded by name at the first evaluation (a setting, so a test can point
// it at a missing file). Loaded at run time rather than linked, as OpenSSL is: the program
// starts and works without it, and only a PAC file then fails, with a message that says why.
extern std::string PacParserLibraryName;

// Runs FindProxyForURL(url, host) of the script and returns its answer as written. pacparser
// keeps one engine per process, so evaluations are serialized. Its DNS functions
// (dnsResolve, isInNet with a name) use the system resolver.
std::string EvaluatePacScript(const std::string& script, const std::string& url,
                              const std::string& host);

}  // namespace proxytest
