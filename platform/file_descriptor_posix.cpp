#include "platform/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace proxytest::platform {

int OpenFileDescriptor(const std::string& path, bool create) {
  return create ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int64_t ReadFileDescriptor(int fd, void* buffer, int32_t count) {
  return ::read(fd, buffer, static_cast<size_t>(count));
}

int64_t WriteFileDescriptor(int fd, const void* buffer, int32_t count) {
  return ::write(fd, buffer, static_cast<size_t>(count));
}

int64_t SeekFileDescriptor(int fd, int64_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}

void CloseFileDescriptor(int fd) {
  ::close(fd);
}

namespace {

// The descriptors open now, by /proc/self/fd (the listing's own not counted); by asking each
// number below limit where there is no /proc.
int64_t OpenDescriptorCount(rlim_t limit) {
  int64_t count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count - 1;
  }
  for (rlim_t fd = 0; fd < limit; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace

int64_t FreeDescriptorCount() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  const int64_t open = OpenDescriptorCount(limit.rlim_cur);
  return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - open);
}

}  // namespace proxytest::platform
