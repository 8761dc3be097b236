#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Threads and locks of the component framework.
namespace proxytest::platform {

// A thread created suspended: Start runs Execute on a new thread. Terminated is the flag a
// thread's owner sets to ask it to stop, and that a thread may set itself to say it is done.
class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void WaitFor();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

 protected:
  virtual void Execute() = 0;

 private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
};

using TCriticalSection = std::mutex;

// Many readers or one writer; the thread holding the write side may take it again (and may
// read while writing).
class TMultiReadExclusiveWriteSynchronizer {
 public:
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  int write_depth_ = 0;
  std::thread::id writer_;
};

// Scope guards for the two sides.
class TReadLock {
 public:
  explicit TReadLock(TMultiReadExclusiveWriteSynchronizer& lock) : lock_(lock) {
    lock_.BeginRead();
  }
  ~TReadLock() { lock_.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& lock_;
};

class TWriteLock {
 public:
  explicit TWriteLock(TMultiReadExclusiveWriteSynchronizer& lock) : lock_(lock) {
    lock_.BeginWrite();
  }
  ~TWriteLock() { lock_.EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& lock_;
};

// The identifier of the program's main thread (the thread that first asked) and a check.
bool IsMainThread();
void SetMainThread();

}  // namespace proxytest::platform
