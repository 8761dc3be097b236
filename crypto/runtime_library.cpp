#include "crypto/runtime_library.h"

#include <algorithm>

#include "platform/shared_library.h"

namespace proxytest {

TRuntimeEntry::TRuntimeEntry(TRuntimeLibrary& library, const char* name, bool required)
    : Name(name), Required(required) {
  library.entries_.push_back(this);
}

TRuntimeLibrary::~TRuntimeLibrary() {
  Unload();
}

bool TRuntimeLibrary::RequiredBound() const {
  return std::all_of(entries_.begin(), entries_.end(),
                     [](const TRuntimeEntry* entry) { return !entry->Required || entry->Bound(); });
}

bool TRuntimeLibrary::Load() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (handle_ != nullptr) return RequiredBound();
  handle_ = platform::OpenSharedLibrary(FileName, error_);
  if (handle_ == nullptr) return false;
  error_.clear();
  for (TRuntimeEntry* entry : entries_) {
    entry->Address = platform::SharedLibrarySymbol(handle_, entry->Name);
    if (entry->Required && !entry->Bound() && error_.empty()) {
      error_ = FileName + " has no " + entry->Name;
    }
  }
  return RequiredBound();
}

bool TRuntimeLibrary::LoadNamed(const std::string& file_name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FileName != file_name) {
    Unload();
    FileName = file_name;
  }
  return Load();
}

std::string TRuntimeLibrary::LoadError() const {
  return error_;
}

void TRuntimeLibrary::Unload() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (TRuntimeEntry* entry : entries_)
    entry->Address = nullptr;
  if (handle_ != nullptr) platform::CloseSharedLibrary(handle_);
  handle_ = nullptr;
}

}  // namespace proxytest
