#include <cstdlib>
#include <ctime>

#include "tests/support/environment_variable.h"

namespace proxytest::test {

void PutVariable(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable (_putenv_s).
void DropVariable(const std::string& name) {
  ::_putenv_s(name.c_str(), "");
}

// The Microsoft C run time reads TZ in the form "EST5EDT" (name, hours west of UTC).
void ReloadTimeZone() {
  ::_tzset();
}

}  // namespace proxytest::test
