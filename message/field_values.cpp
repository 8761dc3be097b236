#include "message/field_values.h"

namespace proxytest {

std::string_view StripBlanks(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace proxytest
