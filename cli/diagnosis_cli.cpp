#include "cli/diagnosis_cli.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "app/auto_proxy.h"
#include "app/catalogue.h"
#include "app/error_report.h"
#include "app/proxy_click.h"
#include "diagnosis/diagnosis_batch.h"
#include "diagnosis/diagnosis_report.h"
#include "diagnosis/diagnosis_run.h"
#include "discovery/proxy_discovery.h"
#include "discovery/proxy_failover.h"
#include "platform/text.h"
#include "stack/platform_stack.h"

namespace proxytest {

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EDiagnosisBatchError(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// False, with the reason on err, when the file cannot be written whole.
bool WriteReport(const std::string& path, const std::string& text, std::ostream& err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return true;
  err << "proxytest-cli: the report " << path << " cannot be written\n";
  return false;
}

// A PAC URL's password found on the way joins `secrets`.
TDiagnosisRequest RequestFor(const TCliOptions& options, const TSettings& settings,
                             const TProxyTestFields& fields, TReportSecrets& secrets) {
  TDiagnosisRequest request;
  request.Fields = fields;
  request.ProxySource =
      options.ProxyServer ? "command line (--proxy)" : "settings (" + settings.SourceFile + ")";
  request.TimeoutMs = kDiagnosisTimeoutMs;
  if (options.TimeoutMs && *options.TimeoutMs > 0) {
    request.TimeoutMs = *options.TimeoutMs;
  } else if (!options.TimeoutMs && settings.ReadTimeout > 0) {
    request.TimeoutMs = settings.ReadTimeout;
  }
  // --connect-timeout bounds the connects as the request's; else they have the waits' limit.
  request.ConnectTimeoutMs = options.ConnectTimeoutMs.value_or(0);
  // As the request: --ca-file in place of the settings' CaFile.
  request.CaFile = options.CaFile.value_or(settings.CaFile);
  request.ProxyCaFile = options.ProxyCaFile.value_or(std::string());
  request.Direct = options.DiagnoseDirect;
  if (IsAutoProxy(fields.ProxyServer)) {
    // The same discovery as the request's: environment, desktop, PAC; its first HTTP proxy.
    try {
      TProxyDiscoveryOptions discovery_options;
      discovery_options.PacLocation = options.Pac.value_or(settings.PacUrl);
      discovery_options.CaFile = request.CaFile;
      discovery_options.PacRunLimitMs = PacRunLimit(settings.ConnectTimeout);
      discovery_options.OnSecret = [&secrets](const std::string& secret) { secrets.Add(secret); };
      TProxyDiscovery discovery = DiscoverProxy(fields.Url, discovery_options);
      FillProxyFields(discovery, request.Fields);
      request.ProxySource = discovery.Winner.Source + ": " + discovery.Winner.Reason;
      // A PAC file passed over for DIRECT is the setting to correct, not a proxy to give.
      if (discovery.Winner.Fallback) request.ProxySourceFailure = discovery.Winner.Reason;
    } catch (...) {
      request.Fields.ProxyServer.clear();
      request.ProxySource = "discovery (--proxy auto)";
      request.ProxySourceFailure = platform::Trim(ErrorText(std::current_exception()));
    }
  }
  return request;
}

}  // namespace

int RunDiagnoseCli(const TCliOptions& options, const TSettings& settings,
                   const TProxyTestFields& fields, std::ostream& out, std::ostream& err,
                   bool progress_terminal) {
  TReportSecrets secrets(SecretsOf(settings, fields));
  const TDiagnosisRequest base = RequestFor(options, settings, fields, secrets);
  std::vector<TDiagnosis> runs;
  if (options.BatchFile) {
    std::vector<TDiagnosisRequest> requests;
    try {
      for (const TBatchEntry& entry :
           ParseBatch(ReadWholeFile(*options.BatchFile), *options.BatchFile)) {
        TDiagnosisRequest request = base;
        request.Fields.ProxyServer = entry.ProxyServer;
        request.Fields.ProxyPort = entry.ProxyPort;
        request.Fields.ProxyOverTls = entry.ProxyOverTls;
        if (!entry.Url.empty()) request.Fields.Url = entry.Url;
        request.ProxySource = "batch file (" + *options.BatchFile + ")";
        requests.push_back(std::move(request));
      }
    } catch (const EDiagnosisBatchError& error) {
      err << "proxytest-cli: " << error.what() << "\n";
      return kExitUsage;
    }
    const size_t total = requests.size();
    runs = RunDiagnosisBatch(settings, requests, options.Jobs, [&](size_t done) {
      if (progress_terminal) err << "\r" << done << "/" << total << " checked" << std::flush;
    });
    if (progress_terminal && total > 0) err << "\r\033[K" << std::flush;
    out << DiagnosisTable(runs, secrets) << std::flush;
  } else {
    TDiagnosisRun run(settings, base);
    out << DiagnosisHeading(base.Fields, secrets) << std::flush;
    run.OnCheck = [&](const TCheckResult& check) {
      out << DiagnosisCheckText(check, secrets) << std::flush;
    };
    runs.push_back(run.Run());
    out << Tr("verdict") << ": " << secrets.Mask(TrMessage(runs.back().Verdict())) << "\n"
        << std::flush;
  }
  bool written = true;
  const std::string generated = ReportTimestamp();
  if (options.ReportFile) {
    written =
        WriteReport(*options.ReportFile, DiagnosisJson(runs, secrets, generated), err) && written;
  }
  if (options.ReportTextFile) {
    const std::string heading =
        DiagnosisTextHeading(generated, platform::Trim(CliVersion()), MakeStack()->LocalHostName());
    written = WriteReport(*options.ReportTextFile, heading + DiagnosisText(runs, secrets), err) &&
              written;
  }
  if (!written) return kExitFailure;
  for (const TDiagnosis& run : runs) {
    const TFailureClass failure = DiagnosisFailureClass(run);
    if (failure != fcNone) return ExitStatusOf(failure);
  }
  return kExitSuccess;
}

}  // namespace proxytest
