#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

// A shared library loaded by name at run time, with one table of the functions bound from it.
// The program starts without the library; the first use loads it, and a library that is missing
// or lacks a required name reports it by name instead of crashing.
namespace proxytest {

class TRuntimeLibrary;

// One bound function: its exported name, whether loading fails without it, its address.
class TRuntimeEntry {
 public:
  TRuntimeEntry(TRuntimeLibrary& library, const char* name, bool required);
  TRuntimeEntry(const TRuntimeEntry&) = delete;
  TRuntimeEntry& operator=(const TRuntimeEntry&) = delete;

  const char* const Name;
  const bool Required;
  void* Address = nullptr;

  bool Bound() const { return Address != nullptr; }
};

class TRuntimeLibrary {
 public:
  explicit TRuntimeLibrary(std::string file_name) : FileName(std::move(file_name)) {}
  ~TRuntimeLibrary();
  TRuntimeLibrary(const TRuntimeLibrary&) = delete;
  TRuntimeLibrary& operator=(const TRuntimeLibrary&) = delete;

  // Loads and binds once; true when every required entry is bound. A failed load is tried
  // again by the next call (the library may have been installed meanwhile).
  bool Load();
  // Why the last Load failed: the loader's text or the first missing required name.
  std::string LoadError() const;
  void Unload();

  // The one way a binding asks for its library: loads it from file_name (letting go first of
  // one loaded under another name, as the name is a setting a test may change), or raises
  // Error with message_format's %s replaced by LoadError.
  template <typename Error>
  void LoadOrThrow(const std::string& file_name, const char* message_format) {
    if (!LoadNamed(file_name)) throw Error(platform::Format(message_format, LoadError().c_str()));
  }

  // Load from file_name, letting go first of one loaded under another name; false as Load.
  bool LoadNamed(const std::string& file_name);

  // The file name passed to the loader; a setting, so a test can point it at a missing file.
  std::string FileName;

 private:
  friend class TRuntimeEntry;
  bool RequiredBound() const;

  std::recursive_mutex lock_;
  void* handle_ = nullptr;
  std::string error_;
  std::vector<TRuntimeEntry*> entries_;
};

// The typed call through an entry: Signature is the C function type, so arguments convert as
// in a direct call. Callers load the library first; an unbound entry is never jumped through.
template <typename Signature>
class TRuntimeFunction : public TRuntimeEntry {
 public:
  using TRuntimeEntry::TRuntimeEntry;

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    return reinterpret_cast<Signature*>(Address)(std::forward<Args>(args)...);
  }
};

}  // namespace proxytest
