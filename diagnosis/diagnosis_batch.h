#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_run.h"
#include "platform/exception.h"

namespace proxytest {

// A batch file that cannot be used; the message names the line.
class EDiagnosisBatchError : public EException {
 public:
  using EException::EException;
};

// One line of a batch file: a proxy and, optionally, the service URL to check through it.
struct TBatchEntry {
  std::string ProxyServer;
  std::string ProxyPort;
  bool ProxyOverTls = false;  // given as "https://host:port"
  std::string Url;            // empty: the run's URL
};

// Reads a batch file's text: one "PROXY [URL]" per line, PROXY being "host:port",
// "http://host:port" or "https://host:port" (a proxy reached over TLS); blank lines and lines
// starting with "#" are skipped.
// `name` is the file's name in messages.
std::vector<TBatchEntry> ParseBatch(const std::string& text, const std::string& name);

// The workers for `runs` runs asked to use `jobs`: at most one per run, and no more than the
// descriptors the process has left (FreeDescriptorCount, -1 for no limit) can keep busy; at
// least one.
size_t BatchWorkers(int jobs, size_t runs, int64_t free_descriptors);

// Runs every request on at most BatchWorkers(jobs, ...) worker threads, each run on clients of its
// own, and returns the diagnoses in the order of the requests. `progress` (optional) is called from
// the workers, one call at a time, with the number of runs finished. Every worker has ended when it
// returns.
std::vector<TDiagnosis> RunDiagnosisBatch(const TSettings& settings,
                                          const std::vector<TDiagnosisRequest>& requests, int jobs,
                                          const std::function<void(size_t done)>& progress = {});

}  // namespace proxytest
