#include "cli/password_prompt.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace proxytest {
namespace {

bool EchoOn(int fd) {
  struct termios mode {};
  EXPECT_EQ(tcgetattr(fd, &mode), 0);
  return (mode.c_lflag & ECHO) != 0;
}

// The prompt's stream: notes whether the terminal echoed when the prompt was flushed out, the
// moment a user starts typing.
class TPromptWatch : public std::stringbuf {
 public:
  explicit TPromptWatch(int terminal) : terminal_(terminal) {}
  bool echo_at_prompt = true;

 protected:
  int sync() override {
    if (str().find(kPasswordPrompt) != std::string::npos) echo_at_prompt = EchoOn(terminal_);
    return 0;
  }

 private:
  int terminal_;
};

// Turning the echo off flushes what was typed ahead, so it must be off before the prompt shows:
// a line typed as soon as the prompt appears is then kept, and it is never echoed.
TEST(PasswordPromptTest, TheEchoIsOffBeforeThePromptShowsAndBackOnAfter) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(EchoOn(terminal));
  TPromptWatch watch(terminal);
  std::ostream prompt(&watch);
  std::istringstream typed("qzx\r\nnext\n");
  EXPECT_EQ(ReadPasswordLine(typed, prompt, terminal), "qzx");
  EXPECT_EQ(watch.str(), kPasswordPrompt);
  EXPECT_FALSE(watch.echo_at_prompt) << "the prompt showed while the terminal still echoed";
  EXPECT_TRUE(EchoOn(terminal));
  close(terminal);
  close(controller);
}

// Without a terminal the line is read as it is: no prompt, nothing to turn off.
TEST(PasswordPromptTest, APipeIsReadWithoutAPrompt) {
  std::ostringstream prompt;
  std::istringstream piped("s3cret\r\n");
  EXPECT_EQ(ReadPasswordLine(piped, prompt, -1), "s3cret");
  EXPECT_EQ(prompt.str(), "");
}

}  // namespace
}  // namespace proxytest
