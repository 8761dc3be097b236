#include "cli/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace proxytest {

namespace {

// What the interrupt handler needs to give the terminal its echo back.
struct termios saved_mode;
volatile sig_atomic_t saved_fd = -1;

extern "C" void RestoreEchoAndInterrupt(int signal_number) {
  if (saved_fd >= 0) tcsetattr(saved_fd, TCSANOW, &saved_mode);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Echo off while it lives, and the interrupt and termination signals restore it too.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) {
    if (tcgetattr(fd, &saved_mode) != 0) return;
    struct termios quiet = saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    saved_fd = fd;
    previous_int_ = std::signal(SIGINT, RestoreEchoAndInterrupt);
    previous_term_ = std::signal(SIGTERM, RestoreEchoAndInterrupt);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) Restore();
  }
  ~TEchoOff() { Restore(); }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  void Restore() {
    if (saved_fd < 0) return;
    tcsetattr(saved_fd, TCSANOW, &saved_mode);
    saved_fd = -1;
    std::signal(SIGINT, previous_int_);
    std::signal(SIGTERM, previous_term_);
  }

  void (*previous_int_)(int) = SIG_DFL;
  void (*previous_term_)(int) = SIG_DFL;
};

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string ReadPasswordLine(std::istream& in, std::ostream& prompt_out, int terminal_fd) {
  if (terminal_fd < 0 || isatty(terminal_fd) != 1) return FirstLine(in);
  // Echo off first: turning it off flushes what was typed ahead, so the prompt must come
  // after it, or a line typed as soon as the prompt shows may be thrown away.
  TEchoOff quiet(terminal_fd);
  prompt_out << kPasswordPrompt << std::flush;
  return FirstLine(in);
}

}  // namespace proxytest
