#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/proxy_click.h"
#include "app/secret_mask.h"
#include "diagnosis/diagnosis.h"

namespace proxytest {

// The version of the JSON report's shape (docs/diagnosis-report.schema.json); raised whenever a
// field changes meaning or goes away.
inline constexpr int kDiagnosisReportVersion = 1;

// Texts that never appear in a report: the passwords and the access token of the run. Header
// lines that carry credentials or cookies are masked whatever their value.
class TReportSecrets {
 public:
  TReportSecrets() = default;
  // The same secrets as the trace and the error box mask (SecretsOf).
  explicit TReportSecrets(TSecretMask mask) : mask_(std::move(mask)) {}
  void Add(std::string secret);
  // The text with every credential or cookie header value and every secret, in each form a
  // server may echo it (TSecretMask), replaced by "****".
  std::string Mask(std::string_view text) const;

 private:
  TSecretMask mask_;
};

// The whole run, or a batch of runs, as JSON of the documented schema; `generated` is the
// time of the report as RFC 3339 text.
std::string DiagnosisJson(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets,
                          const std::string& generated);
// The same as readable text, one block per run ending in its verdict line.
std::string DiagnosisText(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets);
// The lines a text report starts with, so a report handed on says when, by which program and on
// which computer it was made: "time: <generated>", "program: <program>", "host: <host>", then a
// blank line.
std::string DiagnosisTextHeading(const std::string& generated, const std::string& program,
                                 const std::string& host);
// The first line of a run's text: what is checked through which proxy.
std::string DiagnosisHeading(const TDiagnosis& run, const TReportSecrets& secrets);
// The same for a run of these fields that has not started yet.
std::string DiagnosisHeading(const TProxyTestFields& fields, const TReportSecrets& secrets);
// One check as text: its outcome, title, time and cause, then its facts and fix indented.
std::string DiagnosisCheckText(const TCheckResult& check, const TReportSecrets& secrets);
// The batch's table: a header, then one row per run (proxy, URL, verdict, the failing hop in
// words, time, cause), its columns aligned.
std::string DiagnosisTable(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets);

// Now, as RFC 3339 UTC text ("2026-12-18T21:30:00Z").
std::string ReportTimestamp();

}  // namespace proxytest
