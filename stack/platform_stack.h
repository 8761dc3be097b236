#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stack/stack.h"

// What the program starts with on this platform: the stack class MakeStack builds and the
// hook that serves a file from the kernel. It sits above the abstract stack and its POSIX class
// so that neither has to know the other's side of the choice.
namespace proxytest {

using TStackClass = std::unique_ptr<TStack> (*)();
// A new stack of the active stack class.
std::unique_ptr<TStack> MakeStack();
// The class MakeStack constructs: TStackPosix unless replaced (e.g. by a test); nullptr
// restores TStackPosix.
void SetActiveStackClass(TStackClass stack_class);

// Sends a whole file over a socket (sendfile); returns the bytes sent, 0 on failure. Set on
// platforms that can serve files from the kernel; the connection uses it when set.
using TFileServeHook = int64_t (*)(TSocketId handle, const std::string& file_name);
extern TFileServeHook FileServeHook;

}  // namespace proxytest
