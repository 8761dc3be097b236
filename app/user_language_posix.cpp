#include "app/user_language.h"

#include <cstdlib>

namespace proxytest {

std::string UserLocaleName() {
  // The order setlocale(LC_MESSAGES, "") asks them in; an empty one counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

}  // namespace proxytest
