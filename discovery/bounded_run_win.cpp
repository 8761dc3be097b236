#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "discovery/bounded_run.h"

namespace proxytest {

namespace {

// What the worker and the waiter share; the worker holds it too, so it outlives a waiter that
// gave up.
struct TRun {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  TChildResult Result;
  std::function<TChildResult()> Work;
};

// Set while a run that was left behind at its limit still goes on.
std::atomic<bool>& LeftBehind() {
  static std::atomic<bool> running{false};
  return running;
}

}  // namespace

TChildResult RunBounded(const std::function<TChildResult()>& work, int32_t limit_ms) {
  if (LeftBehind().load()) {
    return {coCrashed, 0,
            "cannot start: an earlier run that ran out of time still holds the engine"};
  }
  auto run = std::make_shared<TRun>();
  run->Work = work;
  std::thread worker([run] {
    TChildResult result;
    try {
      result = run->Work();
    } catch (const std::exception& error) {
      result = {coFailed, 0, error.what()};
    } catch (...) {
      result = {coFailed, 0, "unknown failure"};
    }
    std::lock_guard<std::mutex> guard(run->Lock);
    run->Result = result;
    run->Finished = true;
    LeftBehind().store(false);
    run->Done.notify_all();
  });
  std::unique_lock<std::mutex> lock(run->Lock);
  if (run->Done.wait_for(lock, std::chrono::milliseconds(limit_ms),
                         [&] { return run->Finished; })) {
    lock.unlock();
    worker.join();
    return run->Result;
  }
  // No thread can be stopped safely; this one is left to end by itself.
  LeftBehind().store(true);
  lock.unlock();
  worker.detach();
  return {coTimedOut, 0, ""};
}

}  // namespace proxytest
