#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace proxytest::platform
