#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Byte streams: the abstract stream with its exact-read helpers, the growable memory stream,
// the string stream and the file stream.
namespace proxytest::platform {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Where a seek by offset from origin lands, for a stream at position with size bytes; the
// stream clamps it to what it can hold.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin);

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t size);

  // Exact forms: raise EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  void WriteString(std::string_view bytes);
  // Copies count bytes from source (0 means the whole source from its start); returns the count.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A contiguous, growable block with a size and a position.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

  char* Memory() { return data_; }
  const char* Memory() const { return data_; }
  virtual void Clear();
  // Makes room for at least capacity bytes without changing the size.
  void Reserve(int64_t capacity);

 protected:
  char* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// A stream over a std::string.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string initial = {}) : data_(std::move(initial)) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::string& DataString() const { return data_; }
  std::string& Data() { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

enum class TFileMode { fmOpenRead, fmCreate };

// A file opened for reading or created for writing; raises EStreamError when it cannot be opened.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace proxytest::platform
