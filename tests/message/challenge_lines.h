#pragma once

#include <initializer_list>
#include <string>

#include "platform/string_list.h"

// The authentication tests' challenge header lines, as a reply's fields hand them over.
namespace proxytest::test {

inline platform::TStringList Lines(std::initializer_list<std::string> lines) {
  platform::TStringList list;
  for (const std::string& line : lines)
    list.Add(line);
  return list;
}

}  // namespace proxytest::test
