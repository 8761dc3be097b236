#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "platform/exception.h"
#include "probe/login_cache.h"
#include "probe/probe_module.h"
#include "probe/web_config.h"

struct MHD_Daemon;

namespace proxytest {

class EProbeServerError : public EException {
 public:
  using EException::EException;
};

// The endpoint's bounds: every one keeps a client or a crowd of them from holding it.
struct TProbeServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 9125;                   // 0: a free one (Port() tells which)
  unsigned ConnectionLimit = 256;    // open connections at once; more are refused
  unsigned ConnectionTimeoutS = 15;  // a client that sends nothing for this long is cut off
  size_t MaxConcurrentProbes = 64;   // probes running at once; more are answered 503
  size_t RequestMemory = 16 * 1024;  // bytes a request's head may use
  TWebConfig Web;                    // TLS and the users let in (none: plain, open to all)
};

// An answer of the endpoint, made without the network so it can be tested on its own.
struct TProbeAnswer {
  int Status = 200;
  std::string ContentType = "text/plain; version=0.0.4; charset=utf-8";
  std::string Body;
};

// proxytest-probe's HTTP side over libmicrohttpd: GET /probe runs one probe, GET /metrics
// tells the endpoint's own counts. Serves from construction to destruction.
class TProbeServer {
 public:
  TProbeServer(TSettings settings, std::map<std::string, TProbeModule> modules,
               TProbeServerOptions options);
  ~TProbeServer();
  TProbeServer(const TProbeServer&) = delete;
  TProbeServer& operator=(const TProbeServer&) = delete;

  int Port() const { return port_; }
  const TWebConfig& Web() const { return options_.Web; }

  // What a request is answered with: method, path, decoded query arguments in order, and the
  // X-Prometheus-Scrape-Timeout-Seconds header's value.
  // open_metrics: the client's Accept asks for OpenMetrics.
  TProbeAnswer Answer(const std::string& method, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& args,
                      const std::optional<std::string>& scrape_timeout, bool open_metrics = false);
  // True when the web configuration's user of that name has that password; a login that passed
  // is remembered (TLoginCache), so a scrape does not pay a bcrypt check each time.
  bool LetIn(const std::string& user, const std::string& password);
  // The endpoint's own metrics: probes by module and result, refusals by status, in flight. In
  // OpenMetrics a counter's family is named without "_total" and the text ends with "# EOF".
  std::string OwnMetricsText(bool open_metrics = false) const;
  // GET /: the modules and the last runs, as a small HTML page.
  std::string PageHtml() const;

 private:
  TProbeAnswer Probe(const std::vector<std::pair<std::string, std::string>>& args,
                     const std::optional<std::string>& scrape_timeout);
  bool EnterProbe();
  void LeaveProbe(const std::string& module, const std::string& target, bool success,
                  int exit_status);
  void NoteRefusal(int status);

  TSettings settings_;
  std::map<std::string, TProbeModule> modules_;
  TProbeServerOptions options_;
  mutable std::mutex mutex_;
  size_t in_flight_ = 0;
  std::map<std::pair<std::string, std::string>, unsigned long long> probes_;  // module, result
  std::map<int, unsigned long long> refusals_;
  // The last runs, newest last, for the page.
  struct TRun {
    std::string Module;
    std::string Target;  // its user info masked
    bool Success = false;
    int ExitStatus = 0;
    std::string When;  // UTC
  };
  std::deque<TRun> runs_;
  TLoginCache logins_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

}  // namespace proxytest
