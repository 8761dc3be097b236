#include "message/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace proxytest {
namespace {

TEST(HostPortTest, HostAndPortComeApart) {
  const struct Case {
    const char* text;
    THostPortFault fault;
    const char* host;
    const char* port;  // nullptr: no colon for a port
    bool bracketed;
  } cases[] = {
      {"proxy", hfNone, "proxy", nullptr, false},
      {"proxy:3128", hfNone, "proxy", "3128", false},
      {"proxy:", hfNone, "proxy", "", false},
      {":3128", hfNone, "", "3128", false},
      {"proxy:abc", hfNone, "proxy", "abc", false},  // the port is the caller's to check
      {"", hfNone, "", nullptr, false},
      // More than one colon without brackets: a bare IPv6 literal, which carries no port.
      {"::1", hfNone, "::1", nullptr, false},
      {"2001:db8::1:8080", hfNone, "2001:db8::1:8080", nullptr, false},
      {"a:b:3128", hfNone, "a:b:3128", nullptr, false},
      {"[::1]", hfNone, "::1", nullptr, true},
      {"[::1]:3128", hfNone, "::1", "3128", true},
      {"[fd00::5]:", hfNone, "fd00::5", "", true},
      {"[]", hfNone, "", nullptr, true},
      {"[::1", hfUnclosedBracket, "", nullptr, false},
      {"[::1]x", hfAfterBracket, "", nullptr, false},
      {"[::1]x:5", hfAfterBracket, "", nullptr, false},
  };
  for (const Case& c : cases) {
    const THostPort parts = ReadHostPort(c.text);
    EXPECT_EQ(parts.Fault, c.fault) << c.text;
    EXPECT_EQ(parts.Host, c.host) << c.text;
    EXPECT_EQ(parts.Port, c.port ? std::optional<std::string>(c.port) : std::nullopt) << c.text;
    EXPECT_EQ(parts.Bracketed, c.bracketed) << c.text;
  }
  EXPECT_EQ(ReadHostPort("[::1]:3128").HostText(), "[::1]");
  EXPECT_EQ(ReadHostPort("::1").HostText(), "::1");
}

TEST(HostPortTest, PortsAreDecimalFrom1To65535) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"1", 1},
      {"3128", 3128},
      {"65535", 65535},
      {"08080", 8080},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+80", std::nullopt},
      {" 80", std::nullopt},
      {"$50", std::nullopt},
      {"0x50", std::nullopt},
      {"80a", std::nullopt},
  };
  for (const auto& [text, port] : cases)
    EXPECT_EQ(PortNumber(text), port) << text;
}

TEST(HostPortTest, ProxySchemeAndTrailingSlash) {
  const struct Case {
    const char* text;
    bool has_scheme;
    bool over_tls;
    const char* rest;
  } cases[] = {
      {"http://proxy:3128", true, false, "proxy:3128"},
      {"HTTPS://[::1]:3129/", true, true, "[::1]:3129"},
      {"https://", true, true, ""},
      {"http://proxy//", true, false, "proxy/"},  // one "/" only
      {"proxy:3128/", false, false, "proxy:3128/"},
      {"socks5://proxy:1080", false, false, "socks5://proxy:1080"},
      {"httpx://proxy", false, false, "httpx://proxy"},
  };
  for (const Case& c : cases) {
    const TProxyAddress proxy = ReadProxyAddress(c.text);
    EXPECT_EQ(proxy.HasScheme, c.has_scheme) << c.text;
    EXPECT_EQ(proxy.OverTls, c.over_tls) << c.text;
    EXPECT_EQ(proxy.Rest, c.rest) << c.text;
  }
  EXPECT_EQ(ReadProxyAddress("https://[::1]:3129").Address.Port, "3129");
}

}  // namespace
}  // namespace proxytest
