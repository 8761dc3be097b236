#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Locks of the component framework.
namespace proxytest::platform {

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

// The identifier of the program's main thread (the thread that first asked) and a check.
bool IsMainThread();
void SetMainThread();

}  // namespace proxytest::platform
