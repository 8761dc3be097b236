#include "platform/shared_library.h"

#include <windows.h>

#include "platform/text.h"

namespace proxytest::platform {

namespace {

std::wstring Wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? Trim(std::string(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  return message.empty() ? Format("error %d", static_cast<int>(code)) : message;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "C:\..." or "\\server\...": the only names LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes.
bool IsFullPath(const std::string& file_name) {
  if (file_name.size() >= 2 && IsSeparator(file_name[0]) && IsSeparator(file_name[1])) return true;
  return file_name.size() >= 3 && file_name[1] == ':' && IsSeparator(file_name[2]);
}

}  // namespace

// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the application's folder, System32 and added folders, not
// the current folder nor PATH. A full path also searches its own folder for the library's
// dependencies (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, which Windows accepts only with a full path).
void* OpenSharedLibrary(const std::string& file_name, std::string& error) {
  DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  if (IsFullPath(file_name)) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  HMODULE library = LoadLibraryExW(Wide(file_name).c_str(), nullptr, flags);
  if (library == nullptr) error = file_name + ": " + SystemMessage(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace proxytest::platform
