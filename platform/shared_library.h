#pragma once

#include <string>

// The system's loader for libraries opened by file name at run time (dlopen on POSIX,
// LoadLibraryExW on Windows). A bare file name is looked up where the system looks for the
// program's libraries (on Windows: beside the executable, then System32; never the current
// folder); a path is taken as it is.
namespace proxytest::platform {

// The library's handle, or null with error set to the loader's reason, naming the file.
void* OpenSharedLibrary(const std::string& file_name, std::string& error);
// The address of an exported name, or null when the library has none.
void* SharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

}  // namespace proxytest::platform
