#include <gtest/gtest.h>

#include <string>

#include "http/cookie_manager.h"
#include "message/uri.h"
#include "platform/text.h"

// The bounds of the cookie store: what a server can make it keep and send back.
namespace proxytest {
namespace {

std::string Name(int i) {
  return "c" + std::to_string(i);
}

std::string HeaderFor(TCookieManager& manager, const std::string& host) {
  return manager.BuildCookieHeader(TURI("http://" + host + "/"), false);
}

// A domain keeps its 50 newest cookies; a replaced cookie keeps its place among them.
TEST(CookieLimitsTest, ADomainKeepsItsNewestFifty) {
  TCookieManager manager;
  for (int i = 0; i < 60; ++i) {
    manager.StoreCookie(Name(i) + "=v; path=/", "a.example", "/");
    if (i == 5) manager.StoreCookie("c0=renewed; path=/", "a.example", "/");
  }
  manager.StoreCookie("other=1; path=/", "b.example", "/");
  EXPECT_EQ(manager.StoredCookies().Count(), 51);
  const std::string header = HeaderFor(manager, "a.example");
  EXPECT_EQ(header.find("c0="), std::string::npos) << "the oldest went first";
  EXPECT_EQ(header.find("c9="), std::string::npos);
  EXPECT_NE(header.find("c10=v"), std::string::npos);
  EXPECT_NE(header.find("c59=v"), std::string::npos);
  EXPECT_EQ(HeaderFor(manager, "b.example"), "other=1");
}

// Across domains the store keeps 3000 cookies, dropping the oldest of any domain; expired
// cookies go before live ones.
TEST(CookieLimitsTest, TheStoreKeepsItsNewest3000) {
  TCookieManager manager;
  manager.StoreCookie("first=1; path=/", "d0.example", "/");
  manager.StoreCookie("gone=1; path=/; expires=Thu, 01 Jan 2099 00:00:00 GMT", "d0.example", "/");
  manager.MaxCookies = 10;
  manager.MaxCookiesPerDomain = 50;
  manager.StoreCookie("stale=1; path=/; max-age=0", "d1.example", "/");
  for (int i = 0; i < 9; ++i)
    manager.StoreCookie(Name(i) + "=v; path=/", "d" + std::to_string(2 + i % 3) + ".example", "/");
  EXPECT_EQ(manager.StoredCookies().Count(), 10);
  // The expired cookie went first, then the oldest live one.
  EXPECT_EQ(HeaderFor(manager, "d1.example"), "");
  EXPECT_EQ(HeaderFor(manager, "d0.example"), "gone=1");
  manager.StoreCookie("newest=1; path=/", "d5.example", "/");
  EXPECT_EQ(HeaderFor(manager, "d0.example"), "");
  EXPECT_EQ(HeaderFor(manager, "d5.example"), "newest=1");
  EXPECT_EQ(manager.StoredCookies().Count(), 10);
}

TEST(CookieLimitsTest, DefaultsAreTheLeastRfc6265AsksFor) {
  TCookieManager manager;
  EXPECT_EQ(manager.MaxCookiesPerDomain, 50);
  EXPECT_EQ(manager.MaxCookies, 3000);
  EXPECT_EQ(manager.MaxCookieBytes, 4096);
  for (int d = 0; d < 70; ++d) {
    for (int i = 0; i < 50; ++i)
      manager.StoreCookie(Name(i) + "=v", "d" + std::to_string(d) + ".example", "/");
  }
  EXPECT_EQ(manager.StoredCookies().Count(), 3000);
  EXPECT_EQ(HeaderFor(manager, "d0.example"), "");
  EXPECT_NE(HeaderFor(manager, "d69.example"), "");
}

TEST(CookieLimitsTest, ACookieOver4096BytesIsRefused) {
  TCookieManager manager;
  const std::string fits = "a=" + std::string(4096 - 2, 'x');
  manager.StoreCookie(fits, "a.example", "/");
  manager.StoreCookie("b=" + std::string(4096 - 1, 'x'), "a.example", "/");
  manager.StoreCookie2("c=" + std::string(4096 - 1, 'x'), "a.example", "/");
  EXPECT_EQ(HeaderFor(manager, "a.example"), fits);
}

// The Cookie value stays within the bound: cookies that would pass it are left out, those
// that come first (longer paths) and smaller ones that still fit are kept.
TEST(CookieLimitsTest, TheCookieLineStaysWithinWhatServersAccept) {
  TCookieManager manager;
  const std::string big(3900, 'x');
  manager.StoreCookie("deep=" + big + "; path=/a/b/", "a.example", "/");
  manager.StoreCookie("mid=" + big + "; path=/a/", "a.example", "/");
  manager.StoreCookie("top=" + big + "; path=/", "a.example", "/");
  manager.StoreCookie("small=1; path=/", "a.example", "/");
  const std::string header = manager.BuildCookieHeader(TURI("http://a.example/a/b/c"), false);
  EXPECT_LE(header.size(), 8000u);
  // Compared as a whole, shown by its size (the text is long).
  EXPECT_TRUE(header == "deep=" + big + "; mid=" + big + "; small=1") << header.size();
}

}  // namespace
}  // namespace proxytest
