#include "platform/name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace proxytest::platform {

// Shared by the caller and the lookup's thread; the last of them to let go frees it.
struct TNameLookup::TState {
  std::string host;
  int family = 0;
  std::mutex lock;
  std::condition_variable ended;
  bool over = false;
  int result = 0;
  int system_error = 0;
  addrinfo* answer = nullptr;

  ~TState() {
    if (answer != nullptr) SystemRelease(answer);
  }

  void Run() {
    addrinfo* found = nullptr;
    int error = 0;
    const int code = SystemLookup(host, family, found, error);
    std::lock_guard<std::mutex> hold(lock);
    result = code;
    system_error = error;
    answer = code == 0 ? found : nullptr;
    over = true;
    ended.notify_all();
  }
};

TNameLookup::TNameLookup(const std::string& host, int family) : state_(std::make_shared<TState>()) {
  state_->host = host;
  state_->family = family;
  try {
    std::thread([state = state_] { state->Run(); }).detach();
  } catch (const std::system_error&) {
    state_->Run();  // no thread to be had: the lookup as it always was, here
  }
}

TNameLookup::~TNameLookup() = default;

bool TNameLookup::Wait(int32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(state_->lock);
  return state_->ended.wait_for(hold, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                [this] { return state_->over; });
}

int TNameLookup::Result() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->result;
}

int TNameLookup::SystemError() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->system_error;
}

const addrinfo* TNameLookup::Answer() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->answer;
}

}  // namespace proxytest::platform
