#pragma once

// WinHTTP's pieces that the Windows settings and the Windows PAC evaluator share (Windows only).
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <string_view>

namespace proxytest {

// Closes a WinHTTP handle on every way out.
class TWinHttpHandle {
 public:
  explicit TWinHttpHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~TWinHttpHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  TWinHttpHandle(const TWinHttpHandle&) = delete;
  TWinHttpHandle& operator=(const TWinHttpHandle&) = delete;
  HINTERNET Get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// Frees a string WinHTTP handed over (GlobalFree, as its functions ask) on every way out.
class TGlobalText {
 public:
  TGlobalText() = default;
  ~TGlobalText() {
    if (text_ != nullptr) GlobalFree(text_);
  }
  TGlobalText(const TGlobalText&) = delete;
  TGlobalText& operator=(const TGlobalText&) = delete;
  // Where WinHTTP writes the string.
  LPWSTR* Slot() { return &text_; }
  // As UTF-8; empty for none.
  std::string Text() const;

 private:
  LPWSTR text_ = nullptr;
};

// "WinHTTP error 12166 (the script has an error)": the code and, for the autoproxy codes, what
// Microsoft's documentation says it means.
std::string WinHttpErrorText(DWORD code);

}  // namespace proxytest
