// The user's language on Linux: the locale variables in the order POSIX gives them weight.
#include "app/user_language.h"

#include <gtest/gtest.h>

#include "app/catalogue.h"
#include "tests/support/scoped_environment.h"

namespace proxytest {
namespace {

TEST(UserLanguageTest, UserLanguageFollowsLcAllThenLcMessagesThenLang) {
  test::ScopedEnvironment env;
  env.Unset("LC_ALL");
  env.Set("LC_MESSAGES", "");  // empty counts as unset
  env.Set("LANG", "pt_BR.UTF-8");
  EXPECT_EQ(UserLanguage(), lgPortuguese);
  env.Set("LC_MESSAGES", "C");
  EXPECT_EQ(UserLanguage(), lgEnglish);
  env.Set("LC_ALL", "pt_BR.UTF-8");
  EXPECT_EQ(UserLanguage(), lgPortuguese);
  env.Set("LC_ALL", "");
  env.Set("LC_MESSAGES", "");
  env.Set("LANG", "");
  EXPECT_EQ(UserLanguage(), lgEnglish);
}

}  // namespace
}  // namespace proxytest
