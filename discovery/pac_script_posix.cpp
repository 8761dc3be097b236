#include "discovery/pac_script.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "discovery/bounded_run.h"
#include "platform/shared_library.h"

namespace proxytest {

std::string PacParserLibraryName = "libpacparser.so.1";

namespace {

using TErrorPrinter = int (*)(const char*, va_list);

// The entries used, bound once.
struct TPacParser {
  int (*Init)() = nullptr;
  int (*ParseString)(const char*) = nullptr;
  char* (*FindProxy)(const char*, const char*) = nullptr;
  void (*Cleanup)() = nullptr;
  void (*SetErrorPrinter)(TErrorPrinter) = nullptr;
};

// pacparser's error output of the running evaluation, collected instead of printed.
std::string& ErrorText() {
  static std::string text;
  return text;
}

int CollectError(const char* format, va_list args) {
  char buffer[1024];
  int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  ErrorText() += buffer;
  return written;
}

template <typename T>
void Bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(platform::SharedLibrarySymbol(library, name));
  if (slot == nullptr) {
    throw EPacScriptError("PAC: " + PacParserLibraryName + " has no entry " + name, pfLibrary);
  }
}

// Loaded once for the process, by the caller's process before any child starts (a child of a
// threaded program should not run the loader); the library stays until the program ends.
const TPacParser& Library() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  static void* handle = nullptr;
  static TPacParser parser;
  if (parser.Init != nullptr) return parser;
  std::string reason;
  if (handle == nullptr) handle = platform::OpenSharedLibrary(PacParserLibraryName, reason);
  if (handle == nullptr) {
    throw EPacScriptError("PAC: could not load " + PacParserLibraryName + " (" + reason +
                              "); scripts/setup installs libpacparser1",
                          pfLibrary);
  }
  TPacParser bound;
  Bind(handle, "pacparser_init", bound.Init);
  Bind(handle, "pacparser_parse_pac_string", bound.ParseString);
  Bind(handle, "pacparser_find_proxy", bound.FindProxy);
  Bind(handle, "pacparser_cleanup", bound.Cleanup);
  Bind(handle, "pacparser_set_error_printer", bound.SetErrorPrinter);
  parser = bound;
  return parser;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Ends pacparser's engine on every way out of an evaluation.
class TEngine {
 public:
  explicit TEngine(const TPacParser& parser) : parser_(parser) {
    if (parser_.Init() == 0) {
      throw EPacScriptError("PAC: pacparser could not start its engine: " + Trimmed(ErrorText()),
                            pfLibrary);
    }
  }
  ~TEngine() { parser_.Cleanup(); }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

 private:
  const TPacParser& parser_;
};

// One evaluation with an engine of its own; runs in the child process, and its failure's kind
// travels back as the result's code.
TChildResult Evaluate(const TPacParser& parser, const std::string& script, const std::string& url,
                      const std::string& host) {
  try {
    ErrorText().clear();
    parser.SetErrorPrinter(CollectError);
    TEngine engine(parser);
    if (parser.ParseString(script.c_str()) == 0) {
      throw EPacScriptError("PAC: the script cannot be run: " + Trimmed(ErrorText()), pfScript);
    }
    // The answer belongs to the engine and is copied before the engine ends.
    const char* answer = parser.FindProxy(url.c_str(), host.c_str());
    if (answer == nullptr) {
      throw EPacScriptError("PAC: FindProxyForURL failed: " + Trimmed(ErrorText()), pfScript);
    }
    return {coAnswered, 0, answer};
  } catch (const EPacScriptError& error) {
    return {coFailed, error.Fault, error.what()};
  }
}

}  // namespace

std::string EvaluatePacScript(const std::string& script, const std::string& url,
                              const std::string& host, const std::string& name, int32_t limit_ms) {
  const TPacParser& parser = Library();
  const int32_t limit = PacRunLimit(limit_ms);
  const TChildResult result = RunBounded(
      [&parser, script, url, host] { return Evaluate(parser, script, url, host); }, limit);
  return PacRunAnswer(result, name, limit, "stopped");
}

}  // namespace proxytest
