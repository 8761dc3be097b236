#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exception.h"
#include "platform/file_descriptor.h"

namespace proxytest::platform {

int64_t TStream::Size() {
  const int64_t here = Seek(0, TSeekOrigin::soCurrent);
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TStream::WriteString(std::string_view bytes) {
  WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  constexpr int32_t kCopyChunk = 64 * 1024;
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char chunk[kCopyChunk];
  int64_t left = count;
  while (left > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    left -= n;
  }
  return count;
}

TMemoryStream::~TMemoryStream() {
  std::free(data_);
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  // Grow geometrically so that appending stays linear overall.
  int64_t grown = std::max<int64_t>(capacity, capacity_ + capacity_ / 2);
  grown = (grown + 4095) & ~int64_t{4095};
  auto* block = static_cast<char*>(std::realloc(data_, static_cast<size_t>(grown)));
  if (block == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  data_ = block;
  capacity_ = grown;
}

void TMemoryStream::SetSize(int64_t size) {
  Reserve(size);
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    Reserve(end);
    size_ = end;
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      return offset;
    case TSeekOrigin::soCurrent:
      return position + offset;
    case TSeekOrigin::soEnd:
      break;
  }
  return size + offset;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekTarget(position_, size_, offset, origin);
  if (position_ < 0) position_ = 0;
  return position_;
}

int32_t TStringStream::Read(void* buffer, int32_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(position_ + count);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = static_cast<int64_t>(end);
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekTarget(position_, static_cast<int64_t>(data_.size()), offset, origin);
  position_ = std::clamp<int64_t>(position_, 0, static_cast<int64_t>(data_.size()));
  return position_;
}

void TStringStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) {
  fd_ = OpenFileDescriptor(path, mode == TFileMode::fmCreate);
  if (fd_ < 0) throw EStreamError("Cannot open file \"" + path + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) CloseFileDescriptor(fd_);
}

// A read or write that a signal cut short before any byte moved is made again (a file may be
// a pipe or a FIFO, where a host's timer can interrupt the wait).
int32_t TFileStream::Read(void* buffer, int32_t count) {
  int64_t n = 0;
  do {
    n = ReadFileDescriptor(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  int64_t n = 0;
  do {
    n = WriteFileDescriptor(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return SeekFileDescriptor(fd_, offset, whence);
}

}  // namespace proxytest::platform
