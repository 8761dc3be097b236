#pragma once

#include <string>

namespace proxytest::test {

// A fresh folder under /tmp (mkdtemp; on Windows under the user's temporary folder), removed with
// everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "proxytest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of a file inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes (replaces) a file inside the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;
  // Hands the folder to an unprivileged user (for servers that drop root), readable by all.
  void GiveTo(const std::string& userName) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace proxytest::test
