#pragma once

#include <cstdint>
#include <string>

// The C run time's file descriptors as the file stream uses them: opened in binary mode and not
// handed to child processes. Failures give -1 with errno set, as the C calls do.
namespace proxytest::platform {

int OpenFileDescriptor(const std::string& path, bool create);
int64_t ReadFileDescriptor(int fd, void* buffer, int32_t count);
int64_t WriteFileDescriptor(int fd, const void* buffer, int32_t count);
// whence is SEEK_SET, SEEK_CUR or SEEK_END; offsets are 64-bit on every platform.
int64_t SeekFileDescriptor(int fd, int64_t offset, int whence);
void CloseFileDescriptor(int fd);

// Descriptors the process may still open: its soft limit on open files (getrlimit) less the
// ones open now; -1 where no such limit bounds it.
int64_t FreeDescriptorCount();

}  // namespace proxytest::platform
