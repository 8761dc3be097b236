#include "tests/support/temp_dir.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"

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

TempDir::~TempDir() {
  std::error_code ignored;  // a destructor has no one to tell; the folder is under /tmp
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw FixtureError("cannot write " + path);
  return path;
}

void TempDir::GiveTo(const std::string& userName) const {
  passwd* user = getpwnam(userName.c_str());
  if (user == nullptr) throw FixtureError("no user \"" + userName + "\" to run a test server as");
  if (chown(path_.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(path_.c_str(), 0755) != 0) {
    throw FixtureError("cannot hand " + path_ + " to " + userName + ": " + std::strerror(errno));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace proxytest::test
