#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace proxytest::platform {

// _O_BINARY: no CR LF translation, the bytes as they are; _O_NOINHERIT stands for O_CLOEXEC.
int OpenFileDescriptor(const std::string& path, bool create) {
  return create ? ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE)
                : ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int64_t ReadFileDescriptor(int fd, void* buffer, int32_t count) {
  return ::_read(fd, buffer, static_cast<unsigned>(count));
}

int64_t WriteFileDescriptor(int fd, const void* buffer, int32_t count) {
  return ::_write(fd, buffer, static_cast<unsigned>(count));
}

int64_t SeekFileDescriptor(int fd, int64_t offset, int whence) {
  return ::_lseeki64(fd, offset, whence);
}

void CloseFileDescriptor(int fd) {
  ::_close(fd);
}

// Sockets and handles are not bounded by the C run time's descriptor table.
int64_t FreeDescriptorCount() {
  return -1;
}

}  // namespace proxytest::platform
