#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Small helpers shared by the fuzz targets: cutting the input into pieces and stopping on a
// broken property (libFuzzer records an abort as a crash with the input that caused it).
namespace proxytest::fuzz {

// Reads the input front to back: single bytes for choices, the rest as text.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return at_ >= text_.size(); }
  uint8_t Byte() { return Empty() ? 0 : static_cast<uint8_t>(text_[at_++]); }
  // The text up to the next separator byte (not included), or all that is left.
  std::string_view Piece(char separator) {
    const size_t end = std::min(text_.find(separator, at_), text_.size());
    std::string_view piece = text_.substr(at_, end - at_);
    at_ = end < text_.size() ? end + 1 : end;
    return piece;
  }
  std::string_view Rest() {
    std::string_view rest = text_.substr(std::min(at_, text_.size()));
    at_ = text_.size();
    return rest;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

[[noreturn]] inline void Broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void Expect(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) Broken(what, detail);
}

}  // namespace proxytest::fuzz
