#include "platform/shared_library.h"

#include <dlfcn.h>

namespace proxytest::platform {

void* OpenSharedLibrary(const std::string& file_name, std::string& error) {
  void* library = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : file_name + ": cannot be loaded";
  }
  return library;
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
  dlclose(library);
}

}  // namespace proxytest::platform
