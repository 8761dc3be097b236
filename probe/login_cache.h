#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace proxytest {

// The logins the endpoint remembers: Prometheus scrapes every few seconds with the same
// credentials, and a bcrypt check costs milliseconds of CPU each time.
inline constexpr size_t kLoginCacheBound = 64;

// Logins that passed their check, remembered by a digest of user, password and hash under a
// salt of the process's own, never the password itself, so each is checked once. A login that
// fails is never remembered: a wrong password pays the whole check every time, and guessing
// gains nothing from the cache. At most bound logins are kept; past that the oldest goes.
class TLoginCache {
 public:
  explicit TLoginCache(size_t bound = kLoginCacheBound);
  TLoginCache(const TLoginCache&) = delete;
  TLoginCache& operator=(const TLoginCache&) = delete;

  // True when the login was remembered, else what check (the bcrypt check of password against
  // hash) says, remembered when true. Without libcrypto nothing is remembered and each login is
  // checked.
  bool Allows(const std::string& user, const std::string& password, const std::string& hash,
              const std::function<bool()>& check);
  size_t Count() const;

 private:
  // Empty when no digest can be made.
  std::string KeyOf(const std::string& user, const std::string& password,
                    const std::string& hash) const;

  const size_t bound_;
  std::string salt_;  // empty: nothing is remembered
  mutable std::mutex mutex_;
  std::deque<std::string> keys_;  // oldest first
};

}  // namespace proxytest
