#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "app/failed_step.h"

namespace proxytest {

// What to do about a failure, decided once and said in the terms of the front end that shows
// it: the command line's options (the diagnosis, the CLI, the probe) or the window's fields and
// buttons (Servidor, Porta, "Diagnosticar"). One line each.
enum TFixTerms { ftCommandLine, ftWindow };

// A connect to the proxy that failed with this Windows Sockets code (refused, timed out,
// unreachable, anything else).
std::string ConnectFix(int32_t socket_code, TFixTerms terms);
// A proxy port that is no port number.
std::string PortFix(TFixTerms terms);
// A proxy name that did not resolve.
std::string NameFix(TFixTerms terms);
// The proxy refused the credentials; `user_given`: a user name was given at all.
std::string CredentialsFix(bool user_given, TFixTerms terms);
// The service's certificate was refused: `untrusted_issuer` for an issuer nobody here trusts
// (the service's own CA, or an inspecting proxy's), otherwise the certificate itself is at
// fault (its name, its dates).
std::string CertificateFix(bool untrusted_issuer, TFixTerms terms);

// The window's line for a failed click, from the failure and the step it ended in; "" when
// there is nothing better to say than the message.
std::string WindowFixFor(std::exception_ptr failure, const std::optional<TFailedStep>& step,
                         bool user_given);

}  // namespace proxytest
