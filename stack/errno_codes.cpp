#include "stack/errno_codes.h"

#include <netdb.h>

#include <cerrno>

#include "stack/socket_error.h"

namespace proxytest {

namespace {

struct ErrnoCode {
  int errno_value;
  int32_t code;
};

// Winsock numbers its codes after 4.3BSD, so each entry pairs the Linux name with the BSD
// number Winsock gives it.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

}  // namespace

int32_t WinsockCodeFromErrno(int errno_value) {
  if (errno_value == 0) return 0;
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.errno_value == errno_value) return entry.code;
  }
  // Adding 10000 would land on an unrelated Winsock code; the bare number has no text.
  return errno_value;
}

int32_t WinsockCodeFromLookupError(int eai_error, int errno_value) {
  // Out of descriptors, the resolver could not open its files or its socket: glibc then says
  // the name is unknown, which it never asked about.
  if (eai_error != 0 && (errno_value == EMFILE || errno_value == ENFILE)) {
    return WinsockCodeFromErrno(errno_value);
  }
  switch (eai_error) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    case EAI_MEMORY:
      return WinsockCodeFromErrno(ENOMEM);
    case EAI_SYSTEM:
      return WinsockCodeFromErrno(errno_value);
    default:
      return WSANO_RECOVERY;
  }
}

}  // namespace proxytest
