#include "probe/login_cache.h"

#include <string.h>

#include <algorithm>

#include "crypto/crypto_library.h"

namespace proxytest {

namespace {

constexpr size_t kSaltBytes = 32;

// Each part with its length before it, so no two logins run together into the same text.
void AddPart(std::string& text, const std::string& part) {
  text += std::to_string(part.size());
  text += ':';
  text += part;
}

}  // namespace

TLoginCache::TLoginCache(size_t bound) : bound_(bound) {
  try {
    salt_ = RandomBytes(kSaltBytes);
  } catch (const ECryptoError&) {
    // No libcrypto: every login is checked in full.
    salt_.clear();
  }
}

std::string TLoginCache::KeyOf(const std::string& user, const std::string& password,
                               const std::string& hash) const {
  if (salt_.empty()) return std::string();
  std::string text = salt_;
  AddPart(text, user);
  AddPart(text, password);
  AddPart(text, hash);
  std::string key;
  try {
    key = Digest(TDigestKind::dkSHA256, text);
  } catch (const ECryptoError&) {
    key.clear();
  }
  // The text held the password on its way to the digest.
  explicit_bzero(text.data(), text.size());
  return key;
}

bool TLoginCache::Allows(const std::string& user, const std::string& password,
                         const std::string& hash, const std::function<bool()>& check) {
  const std::string key = KeyOf(user, password, hash);
  if (!key.empty()) {
    std::lock_guard lock(mutex_);
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return true;
  }
  if (!check()) return false;
  if (key.empty() || bound_ == 0) return true;
  std::lock_guard lock(mutex_);
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    keys_.push_back(key);
    if (keys_.size() > bound_) keys_.pop_front();
  }
  return true;
}

size_t TLoginCache::Count() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

}  // namespace proxytest
