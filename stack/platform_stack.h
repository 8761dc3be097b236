#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stack/stack.h"

// What the program starts with on this platform: the stack class MakeStack builds, the class
// of socket lists and the hook that serves a file from the kernel. It sits above the abstract
// stack and the platform's stack class so that neither has to know the other's side of the
// choice; the build takes platform_stack_posix.cpp or platform_stack_win.cpp.
namespace proxytest {

using TStackClass = std::unique_ptr<TStack> (*)();
// A new stack of the active stack class.
std::unique_ptr<TStack> MakeStack();
// The class MakeStack constructs: the platform's (TStackPosix, TStackWindows) unless replaced
// (e.g. by a test); nullptr restores the platform's.
void SetActiveStackClass(TStackClass stack_class);

// A new, empty socket list of the platform's class (TSocketListPosix, TSocketListWindows).
std::unique_ptr<TSocketList> MakeSocketList();

// Sends a whole file over a socket (sendfile, TransmitFile); returns the bytes sent, 0 on
// failure. Set on platforms that can serve files from the kernel; the connection uses it when
// set.
using TFileServeHook = int64_t (*)(TSocketId handle, const std::string& file_name);
extern TFileServeHook FileServeHook;

}  // namespace proxytest
