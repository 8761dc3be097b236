#pragma once

#include <signal.h>

#include <atomic>

// A host program's periodic timer: SIGALRM every intervalUs microseconds, its handler
// installed without SA_RESTART (as GUI toolkits and host programs do), so that blocking calls
// come back with EINTR. Threads started between BlockForNewThreads and Start inherit a
// blocked SIGALRM (the scripted server's threads, for example), so every tick lands on the
// thread that called Start. The destructor stops the timer and restores handler and mask.
namespace proxytest::test {

class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Blocks SIGALRM in this thread, so that threads started from now on inherit the block.
  void BlockForNewThreads();
  // Unblocks SIGALRM in this thread and starts the ticks.
  void Start(long intervalUs = 500);
  void Stop();
  // Ticks delivered since construction.
  static int Ticks();

 private:
  struct sigaction oldAction_ {};
  sigset_t oldMask_{};
  bool maskSaved_ = false;
};

}  // namespace proxytest::test
