#pragma once

#include <cstdint>

// The Windows Sockets codes of POSIX failures, so that every socket failure reads as Winsock's.
namespace proxytest {

// The Windows Sockets code for an errno value (Winsock's codes are 10000 plus the 4.3BSD
// number, which differs from Linux's, so the map goes by name). 0 stays 0; an errno without
// a counterpart keeps its own number, which has no text.
int32_t WinsockCodeFromErrno(int errno_value);
// The Windows Sockets code for a getaddrinfo/getnameinfo failure (EAI_*), 11001 to 11004.
int32_t WinsockCodeFromLookupError(int eai_error, int errno_value);

}  // namespace proxytest
