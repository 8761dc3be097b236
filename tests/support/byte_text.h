#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Bytes in test code and in failure messages.
namespace proxytest::test {

// Binary bytes without the pitfalls of "\x05\x00" literals (cut at NUL, hex escapes running on):
// Bytes({0x05, 0x01, 0x00}).
std::string Bytes(std::initializer_list<unsigned char> bytes);

// Shows bytes readably in failure messages: printable ASCII as is, the rest as \r, \n, \xNN.
std::string Printable(std::string_view bytes);

}  // namespace proxytest::test
