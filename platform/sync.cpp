#include "platform/sync.h"

namespace proxytest::platform {

namespace {

// Static initialisation runs on the main thread before main().
std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  std::unique_lock<std::mutex> guard(mutex_);
  // The writing thread may read inside its own write.
  if (write_depth_ > 0 && writer_ == std::this_thread::get_id()) {
    ++readers_;
    return;
  }
  changed_.wait(guard, [this] { return write_depth_ == 0; });
  ++readers_;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  std::lock_guard<std::mutex> guard(mutex_);
  --readers_;
  if (readers_ == 0) changed_.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  std::unique_lock<std::mutex> guard(mutex_);
  const auto self = std::this_thread::get_id();
  if (write_depth_ > 0 && writer_ == self) {
    ++write_depth_;
    return;
  }
  changed_.wait(guard, [this] { return write_depth_ == 0 && readers_ == 0; });
  writer_ = self;
  write_depth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (--write_depth_ == 0) {
    writer_ = std::thread::id();
    changed_.notify_all();
  }
}

bool IsMainThread() {
  return std::this_thread::get_id() == main_thread_id;
}

void SetMainThread() {
  main_thread_id = std::this_thread::get_id();
}

}  // namespace proxytest::platform
