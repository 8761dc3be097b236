#include "diagnosis/diagnosis_batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "app/error_report.h"
#include "message/host_port.h"
#include "platform/file_descriptor.h"
#include "platform/text.h"

namespace proxytest {

std::vector<TBatchEntry> ParseBatch(const std::string& text, const std::string& name) {
  std::vector<TBatchEntry> entries;
  size_t start = 0;
  for (int line_number = 1; start < text.size(); ++line_number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = platform::Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find_first_of(" \t");
    std::string proxy = line.substr(0, blank);
    TBatchEntry entry;
    if (blank != std::string::npos) entry.Url = platform::Trim(line.substr(blank));
    const std::string where = name + ":" + std::to_string(line_number) + ": ";
    if (entry.Url.find_first_of(" \t") != std::string::npos) {
      throw EDiagnosisBatchError(where + "one proxy and at most one URL per line");
    }
    TProxyAddress address = ReadProxyAddress(proxy);
    // A "/" after the address is allowed without a scheme too.
    if (!address.HasScheme && !proxy.empty() && proxy.back() == '/') {
      proxy.pop_back();
      address = ReadProxyAddress(proxy);
    }
    const THostPort& parts = address.Address;
    const std::optional<int32_t> port =
        parts.Port ? PortNumber(*parts.Port) : std::optional<int32_t>();
    if (parts.Fault != hfNone || parts.Host.empty() || !port) {
      throw EDiagnosisBatchError(where + "\"" + address.Rest + "\" is not host:port");
    }
    entry.ProxyOverTls = address.OverTls;
    entry.ProxyServer = parts.HostText();
    entry.ProxyPort = std::to_string(*port);
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// What one run holds open at once at most: its connection, and a name lookup's files and socket
// or a trust file being read beside it.
constexpr int64_t kDescriptorsPerRun = 6;
// Left for the process itself: the report files, libraries being loaded, the terminal.
constexpr int64_t kDescriptorsKept = 8;

}  // namespace

size_t BatchWorkers(int jobs, size_t runs, int64_t free_descriptors) {
  size_t workers = std::min(runs, static_cast<size_t>(std::max(jobs, 1)));
  if (free_descriptors >= 0) {
    const int64_t affordable = (free_descriptors - kDescriptorsKept) / kDescriptorsPerRun;
    workers = std::min(workers, static_cast<size_t>(std::max<int64_t>(1, affordable)));
  }
  return workers;
}

std::vector<TDiagnosis> RunDiagnosisBatch(const TSettings& settings,
                                          const std::vector<TDiagnosisRequest>& requests, int jobs,
                                          const std::function<void(size_t done)>& progress) {
  std::vector<TDiagnosis> results(requests.size());
  std::atomic<size_t> next{0};
  std::mutex progress_lock;
  size_t done = 0;
  auto work = [&] {
    for (size_t index = next++; index < requests.size(); index = next++) {
      try {
        results[index] = TDiagnosisRun(settings, requests[index]).Run();
      } catch (...) {
        // A run reports its failures as checks; anything else still gets its row.
        TDiagnosis& failed = results[index];
        failed.Url = requests[index].Fields.Url;
        failed.ProxyServer = requests[index].Fields.ProxyServer;
        failed.ProxyPort = requests[index].Fields.ProxyPort;
        TCheckResult check;
        check.Step = dsProxySource;
        check.Outcome = coFailed;
        check.Cause =
            "the diagnosis itself failed: " + platform::Trim(ErrorText(std::current_exception()));
        failed.Checks.push_back(std::move(check));
      }
      if (progress) {
        std::lock_guard<std::mutex> guard(progress_lock);
        progress(++done);
      }
    }
  };
  const size_t workers = BatchWorkers(jobs, requests.size(), platform::FreeDescriptorCount());
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t i = 0; i < workers; ++i)
    pool.emplace_back(work);
  pool.clear();  // joins every worker
  return results;
}

}  // namespace proxytest
