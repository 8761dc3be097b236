// The endpoint's remembered logins: a login that passed its bcrypt check (a hash made by
// htpasswd) is not checked again, a wrong password is refused and checked every time, and no
// more than the bound are kept.
#include <gtest/gtest.h>

#include <string>

#include "probe/login_cache.h"
#include "probe/web_config.h"
#include "tests/probe/bcrypt_hash.h"

namespace proxytest {
namespace {

using test::BcryptHash;

TEST(LoginCacheTest, RemembersOnlyWhatPassed) {
  const std::string hash = BcryptHash("prometheus", "sc#ape");
  const TWebConfig web = ParseWebConfig("basic_auth_users:\n  prometheus: " + hash + "\n", "w");
  TLoginCache cache;
  int checks = 0;
  auto allows = [&](const std::string& password) {
    return cache.Allows("prometheus", password, hash, [&] {
      ++checks;
      return web.Allows("prometheus", password);
    });
  };
  EXPECT_TRUE(allows("sc#ape"));
  EXPECT_TRUE(allows("sc#ape"));
  EXPECT_EQ(checks, 1);
  // With the right one remembered, others are still refused, each checked in full.
  for (const char* wrong : {"sc#apf", "", "sc#ape ", "SC#APE"})
    EXPECT_FALSE(allows(wrong)) << wrong;
  EXPECT_FALSE(allows("sc#apf"));
  EXPECT_EQ(checks, 6);
  EXPECT_EQ(cache.Count(), 1u);
  // Another hash for the same user and password (the file changed) is checked anew.
  int other_checks = 0;
  EXPECT_FALSE(cache.Allows("prometheus", "sc#ape", BcryptHash("prometheus", "new"), [&] {
    ++other_checks;
    return false;
  }));
  EXPECT_EQ(other_checks, 1);
}

TEST(LoginCacheTest, KeepsNoMoreThanItsBound) {
  TLoginCache cache(3);
  int checks = 0;
  auto allows = [&](const std::string& user) {
    return cache.Allows(user, "pw", "$2y$04$hash", [&] {
      ++checks;
      return true;
    });
  };
  for (const char* user : {"a", "b", "c", "d"})
    EXPECT_TRUE(allows(user));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(checks, 4);
  // "a", the oldest, went; "d" is still known.
  EXPECT_TRUE(allows("d"));
  EXPECT_EQ(checks, 4);
  EXPECT_TRUE(allows("a"));
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(cache.Count(), 3u);
}

}  // namespace
}  // namespace proxytest
