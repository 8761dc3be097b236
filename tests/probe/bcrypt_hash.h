#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace proxytest::test {

// htpasswd -nbB prints "user:$2y$...": the hash of the password with bcrypt (cost 4: quick), made
// by an independent maker for the endpoint's Basic users.
inline std::string BcryptHash(const std::string& user, const std::string& password) {
  RequireProgram("/usr/bin/htpasswd");
  std::string line = RunChecked({"/usr/bin/htpasswd", "-nbBC", "4", user, password});
  line = line.substr(line.find(':') + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

}  // namespace proxytest::test
