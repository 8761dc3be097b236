#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw FixtureError("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = buffer.data();
}

void TempDir::GiveTo(const std::string& userName) const {
  passwd* user = getpwnam(userName.c_str());
  if (user == nullptr) throw FixtureError("no user \"" + userName + "\" to run a test server as");
  if (chown(path_.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(path_.c_str(), 0755) != 0) {
    throw FixtureError("cannot hand " + path_ + " to " + userName + ": " + std::strerror(errno));
  }
}

}  // namespace proxytest::test
