#include <io.h>
#include <windows.h>

#include "cli/terminal_echo.h"

namespace proxytest {

namespace {

// What the console control handler needs to give the console its echo back.
HANDLE saved_console = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

HANDLE ConsoleOf(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

// Ctrl+C, Ctrl+Break or the console closing: the echo comes back, then the next handler (the
// system's, which ends the process) runs.
BOOL WINAPI RestoreEchoAndGoOn(DWORD) {
  if (saved_console != INVALID_HANDLE_VALUE) SetConsoleMode(saved_console, saved_mode);
  return FALSE;
}

// The console does not echo the Enter of a line read without echo (POSIX's ECHONL does): the
// line end goes to the console itself, so what is written next starts on a line of its own.
void ShowLineEnd() {
  HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteConsoleA(output, "\r\n", 2, &written, nullptr);
  CloseHandle(output);
}

}  // namespace

// _isatty is also true for the NUL device; only a console has a console mode.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE console = ConsoleOf(fd);
  return console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) != 0;
}

TEchoOff::TEchoOff(int fd) {
  const HANDLE console = ConsoleOf(fd);
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &saved_mode) == 0) return;
  saved_console = console;
  SetConsoleCtrlHandler(RestoreEchoAndGoOn, TRUE);
  if (SetConsoleMode(console, saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
    SetConsoleCtrlHandler(RestoreEchoAndGoOn, FALSE);
    saved_console = INVALID_HANDLE_VALUE;
  }
}

TEchoOff::~TEchoOff() {
  if (saved_console == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(saved_console, saved_mode);
  SetConsoleCtrlHandler(RestoreEchoAndGoOn, FALSE);
  saved_console = INVALID_HANDLE_VALUE;
  ShowLineEnd();
}

}  // namespace proxytest
