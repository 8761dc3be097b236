#include <iconv.h>

#include <cerrno>

#include "app/charset_decoder.h"

namespace proxytest {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr size_t kDecodeChunk = 4096;

// Closes the conversion on every path.
class TIconv {
 public:
  explicit TIconv(iconv_t handle) : handle_(handle) {}
  ~TIconv() { iconv_close(handle_); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  iconv_t Handle() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

std::optional<std::string> SystemDecodeToUtf8(std::string_view bytes, const std::string& charset) {
  iconv_t handle = iconv_open("UTF-8", charset.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  TIconv conversion(handle);
  std::string text;
  text.reserve(bytes.size());
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char chunk[kDecodeChunk];
  bool flushing = false;
  while (true) {
    char* out = chunk;
    size_t out_left = sizeof(chunk);
    size_t done = flushing ? iconv(conversion.Handle(), nullptr, nullptr, &out, &out_left)
                           : iconv(conversion.Handle(), &in, &in_left, &out, &out_left);
    int error = done == static_cast<size_t>(-1) ? errno : 0;
    text.append(chunk, static_cast<size_t>(out - chunk));
    if (error == E2BIG) continue;
    if (error == EILSEQ && !flushing) {
      // A byte the charset does not have: marked, and decoding goes on after it.
      text += kReplacementUtf8;
      ++in, --in_left;
      continue;
    }
    if (error != 0) {
      // EINVAL: a sequence cut off by the end of the body.
      text += kReplacementUtf8;
      in_left = 0;
    }
    if (flushing) break;
    if (in_left == 0) flushing = true;
  }
  return text;
}

}  // namespace proxytest
