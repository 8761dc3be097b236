#pragma once

// The calling thread's last socket error as the platform's stack reads it (errno on POSIX,
// WSAGetLastError on Windows), so that a fake transport fails as a socket would.
namespace proxytest::test {

// errno_value is an errno name's value (ECONNRESET, EWOULDBLOCK, ...); on Windows it becomes
// Winsock's code of that name.
void SetSocketFailure(int errno_value);

}  // namespace proxytest::test
