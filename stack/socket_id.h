#pragma once

#include <cstdint>

// What the socket layers' headers need of the operating system's sockets, without its headers
// (on Windows those bring the whole of <windows.h>).
namespace proxytest {

#if defined(_WIN32)
// A Winsock SOCKET: UINT_PTR, pointer-sized (64 bits on Win64); INVALID_SOCKET is all ones.
using TSocketId = std::uintptr_t;
constexpr TSocketId InvalidSocket = ~TSocketId{0};
#else
// A file descriptor; -1 when none.
using TSocketId = int32_t;
constexpr TSocketId InvalidSocket = -1;
#endif

// AF_INET, 2 on every socket interface the stack runs on.
constexpr int kFamilyIPv4 = 2;
// The "how" of a shutdown of the sending side only: SHUT_WR, SD_SEND.
constexpr int kShutdownSend = 1;

}  // namespace proxytest
