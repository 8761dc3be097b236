#pragma once

#include <string>

namespace proxytest {

// The locale name the user's messages follow, as the platform spells it: the first set of
// LC_ALL, LC_MESSAGES and LANG on Linux ("pt_BR.UTF-8"), the user's UI language on Windows
// ("pt-BR"); "" when none is set.
std::string UserLocaleName();

}  // namespace proxytest
