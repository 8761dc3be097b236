#pragma once

#include <string>

// The C run time's environment as the tests change it (setenv on POSIX, _putenv_s on Windows),
// and the time zone read again after TZ changed.
namespace proxytest::test {

void PutVariable(const std::string& name, const std::string& value);
void DropVariable(const std::string& name);
void ReloadTimeZone();

}  // namespace proxytest::test
