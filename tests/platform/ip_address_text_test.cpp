#include "platform/ip_address_text.h"

#include <gtest/gtest.h>

namespace proxytest::platform {
namespace {

struct AddressCase {
  const char* text;
  size_t size;
  const char* shown;  // the bytes written back as text
};

TEST(IpAddressText, LiteralsAndTheirBytes) {
  const AddressCase cases[] = {
      {"127.0.0.1", 4, "127.0.0.1"},
      {"::1", 16, "::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", 16, "2001:db8::1"},
      {"::ffff:192.0.2.1", 16, "::ffff:192.0.2.1"},
      {"localhost", 0, ""},
      {"256.1.1.1", 0, ""},
      {"[::1]", 0, ""},
      {"", 0, ""},
  };
  for (const AddressCase& c : cases) {
    const TIpAddressBytes address = IpAddressBytes(c.text);
    EXPECT_EQ(address.Size, c.size) << c.text;
    EXPECT_EQ(IpAddressText(address.Bytes.data(), address.Size), c.shown) << c.text;
  }
}

TEST(IpAddressText, BytesInNetworkOrder) {
  const TIpAddressBytes address = IpAddressBytes("192.0.2.10");
  ASSERT_EQ(address.Size, 4u);
  EXPECT_EQ(address.Bytes[0], 192);
  EXPECT_EQ(address.Bytes[3], 10);
  const unsigned char odd[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(IpAddressText(odd, 5), "");
}

}  // namespace
}  // namespace proxytest::platform
