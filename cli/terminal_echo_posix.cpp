#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "cli/terminal_echo.h"

namespace proxytest {

namespace {

// What the interrupt handler needs to give the terminal its echo back.
struct termios saved_mode;
volatile sig_atomic_t saved_fd = -1;
void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;

extern "C" void RestoreEchoAndInterrupt(int signal_number) {
  if (saved_fd >= 0) tcsetattr(saved_fd, TCSANOW, &saved_mode);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void Restore() {
  if (saved_fd < 0) return;
  tcsetattr(saved_fd, TCSANOW, &saved_mode);
  saved_fd = -1;
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
}

}  // namespace

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

TEchoOff::TEchoOff(int fd) {
  if (tcgetattr(fd, &saved_mode) != 0) return;
  struct termios quiet = saved_mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  saved_fd = fd;
  previous_int = std::signal(SIGINT, RestoreEchoAndInterrupt);
  previous_term = std::signal(SIGTERM, RestoreEchoAndInterrupt);
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) Restore();
}

TEchoOff::~TEchoOff() {
  Restore();
}

}  // namespace proxytest
