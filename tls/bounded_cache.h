#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace proxytest {

// A few OpenSSL objects kept under keys for reuse, safe to use from any thread. At most Bound
// entries are kept; past that the oldest kept goes (a process normally has one or two keys, so
// the bound only stops a run of ever new settings from piling up). Each entry holds one
// reference of its object, given back through the free function when the entry goes.
template <typename Key, typename Object>
class TBoundedCache {
 public:
  using TFree = void (*)(Object* object);

  TBoundedCache(size_t bound, TFree free) : bound_(bound), free_(free) {}
  ~TBoundedCache() { Release(); }
  TBoundedCache(const TBoundedCache&) = delete;
  TBoundedCache& operator=(const TBoundedCache&) = delete;

  // Offers the objects kept under key, oldest first, to take (under the cache's lock) until it
  // returns true; false when none was taken.
  template <typename Take>
  bool Find(const Key& key, Take take) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [kept_key, object] : entries_) {
      if (kept_key == key && take(object)) return true;
    }
    return false;
  }

  // Keeps object under key with the reference the caller took for the cache.
  void Keep(Key key, Object* object) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.emplace_back(std::move(key), object);
    if (entries_.size() > bound_) {
      free_(entries_.front().second);
      entries_.pop_front();
    }
  }

  // Gives back every kept object (run before the libraries are unloaded).
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : entries_)
      free_(entry.second);
    entries_.clear();
  }

  int32_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int32_t>(entries_.size());
  }

 private:
  const size_t bound_;
  const TFree free_;
  mutable std::mutex lock_;
  std::deque<std::pair<Key, Object*>> entries_;  // oldest first
};

}  // namespace proxytest
