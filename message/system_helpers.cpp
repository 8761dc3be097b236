#include "message/system_helpers.h"

#include <chrono>
#include <thread>

#include "platform/sync.h"

namespace proxytest {

int32_t SmallerOf(int32_t a, int32_t b) {
  return b < a ? b : a;
}

void PauseMs(int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool IsMainThread() {
  return platform::IsMainThread();
}

}  // namespace proxytest
