#pragma once

#include <windows.h>

#include <functional>

namespace proxytest {

// Judges an input message that arrives while a request runs: true lets it through.
using TMessagePasses = std::function<bool(const MSG& message)>;

// A window's shortcuts, translated for the messages of the window and of its children; none
// (nullptr) removes them. The table stays the caller's.
void SetAccelerators(HWND window, HACCEL accelerators);
// Hands a message to its window: a shortcut of its top-level window first, then that window's
// keyboard interface (Tab, Return and Escape as in a dialog), else translated and dispatched.
void DeliverMessage(MSG& message);
// The program's loop, until WM_QUIT; the exit code it carries.
int RunMessageLoop();
// Runs messages until done() says so; a WM_QUIT met on the way is posted again for the loop
// below and ends this one too.
void RunModalLoop(const std::function<bool()>& done);
// Delivers what is pending now, without waiting; input goes through passes (all of it when
// empty). False when a WM_QUIT was met: it is posted again and nothing more is delivered.
bool DeliverPending(const TMessagePasses& passes);
// True for the user's input: mouse buttons, keys, the wheel, touch and pen.
bool IsUserInput(UINT message);

}  // namespace proxytest
