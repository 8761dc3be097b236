/*
 * Counts SIGALRM ticks from the process's one real-time interval timer. The constructor installs
 * the handler and resets the shared counter, so only one instance should be alive at a time.
 */
#include "tests/support/periodic_timer.h"

#include <sys/time.h>

namespace proxytest::test {

namespace {

std::atomic<int> ticks{0};

void CountTick(int) {
  // A signal handler may do very little; a lock-free atomic increment is allowed.
  ticks.fetch_add(1, std::memory_order_relaxed);
}

sigset_t AlarmSet() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  return alarm;
}

}  // namespace

PeriodicTimer::PeriodicTimer() {
  struct sigaction action {};
  action.sa_handler = CountTick;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: an interrupted call fails with EINTR
  sigaction(SIGALRM, &action, &oldAction_);
  ticks = 0;
}

PeriodicTimer::~PeriodicTimer() {
  // The timer stops first, because a tick arriving under a restored default action would end the
  // process.
  Stop();
  sigaction(SIGALRM, &oldAction_, nullptr);
  if (maskSaved_) pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

void PeriodicTimer::BlockForNewThreads() {
  const sigset_t alarm = AlarmSet();
  pthread_sigmask(SIG_BLOCK, &alarm, &oldMask_);
  maskSaved_ = true;
}

void PeriodicTimer::Start(long intervalUs) {
  const sigset_t alarm = AlarmSet();
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  // The interval must stay below 1000000, the limit of the microseconds field.
  const itimerval every{{0, intervalUs}, {0, intervalUs}};
  setitimer(ITIMER_REAL, &every, nullptr);
}

void PeriodicTimer::Stop() {
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

int PeriodicTimer::Ticks() {
  return ticks.load(std::memory_order_relaxed);
}

}  // namespace proxytest::test
