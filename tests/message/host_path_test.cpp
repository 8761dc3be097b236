/*
 * Checks the tests that tell IPv4 addresses from host names, the cutting of a domain suffix, and
 * the joining of a base path with a relative one.
 */
#include "message/host_path.h"

#include <gtest/gtest.h>

namespace proxytest {
namespace {

TEST(LooksLikeIPv4Test, ReadsFourOctets) {
  // Blanks around an address are accepted, but an octet above 255 or with a sign is not.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},  {" 127.0.0.1 ", true}, {"255.255.255.255", true},
      {"256.0.0.1", false}, {"1.2.3", false},      {"1.2.3.4.5", true},
      {"a.b.c.d", false},   {"", false},           {"1.-2.3.4", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(LooksLikeIPv4(text), expected) << text;
}

TEST(LooksLikeHostNameTest, RefusesLeadingDotAndAddresses) {
  EXPECT_FALSE(LooksLikeHostName(".server.net"));
  EXPECT_FALSE(LooksLikeHostName("127.0.0.1"));
  EXPECT_TRUE(LooksLikeHostName("server"));
  EXPECT_TRUE(LooksLikeHostName("srv.office.lan"));
  EXPECT_TRUE(LooksLikeHostName(""));
}

TEST(DomainSuffixTest, FromTheFirstDot) {
  EXPECT_EQ(DomainSuffix("srv.office.lan"), ".office.lan");
  // Without a dot the whole name comes back, not an empty text.
  EXPECT_EQ(DomainSuffix("server"), "server");
  EXPECT_EQ(DomainSuffix(".lan"), ".lan");
}

TEST(ResolvePathTest, Table) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // Each leading "../" removes one segment of the base: "/a/b/c/" with "../../d" gives "/a/d". At
  // the root nothing is left to remove. A path starting with the separator replaces the base and
  // keeps its inner "..".
  const Case cases[] = {
      {"/dir/", "../x/", "/x/"},
      {"/a/b/", "", "/a/b/"},
      {"/a/", "c", "/a/c"},
      {"/a//", "b", "/a/b"},
      {"/", "../x", "/x"},
      {"/a/", "./c", "/a/./c"},
      {"/a/", "/b/../c", "/b/../c"},
      {"/a/b", "c", "/a/b/c"},
      {"/a/b/c/", "../../d", "/a/d"},
      {"", "x", "x"},
      {"/a/", "b/", "/a/b/"},
      {"/a/", "b//", "/a/b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvePath(c.base, c.path, "/"), c.expected) << c.base << " + " << c.path;
  }
}

}  // namespace
}  // namespace proxytest
