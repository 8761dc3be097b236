#include <cstdlib>
#include <ctime>

#include "tests/support/environment_variable.h"

namespace proxytest::test {

void PutVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void DropVariable(const std::string& name) {
  ::unsetenv(name.c_str());
}

void ReloadTimeZone() {
  ::tzset();
}

}  // namespace proxytest::test
