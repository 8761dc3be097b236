#pragma once

// The bench programs' reading of a numeric argument.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

// A whole decimal number, or the usage failure: atoi would read "99999999999" as anything.
inline long WholeNumber(const char* text) {
  long value = 0;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, value);
  if (error != std::errc() || last != end || last == text) {
    std::fprintf(stderr, "not a number: %s\n", text);
    std::exit(2);
  }
  return value;
}
