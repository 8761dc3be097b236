#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace proxytest::test {

TempDir::~TempDir() {
  std::error_code ignored;  // a destructor has no one to tell; the folder is a temporary one
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw FixtureError("cannot write " + path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace proxytest::test
