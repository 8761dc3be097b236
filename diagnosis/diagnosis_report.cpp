#include "diagnosis/diagnosis_report.h"

#include <algorithm>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "app/catalogue.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace proxytest {

namespace {

constexpr const char* kMask = "****";

// Header names whose values are credentials or session state.
constexpr const char* kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                          "Set-Cookie", "Set-Cookie2"};

bool StartsWithHeader(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return platform::SameText(line.substr(0, name.size()), name);
}

std::string MaskHeaderLine(std::string_view line) {
  for (const char* name : kSecretHeaders) {
    std::string_view header(name);
    if (StartsWithHeader(line, header)) return std::string(header) + ": " + kMask;
  }
  return std::string(line);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Reply bytes are not always UTF-8: every byte outside ASCII goes as its own code
          // point, so the report is valid JSON whatever a server sent.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

double TotalMilliseconds(const TDiagnosis& run) {
  double total = 0;
  for (const TCheckResult& check : run.Checks)
    total += check.Milliseconds;
  return total;
}

std::string ProxyText(const TDiagnosis& run) {
  if (run.ProxyServer.empty()) return "no proxy";
  return run.ProxyServer + ":" + run.ProxyPort;
}

void CheckJson(std::ostringstream& out, const TCheckResult& check, const TReportSecrets& secrets) {
  out << "{\"step\":" << JsonString(StepId(check.Step))
      << ",\"title\":" << JsonString(StepTitle(check.Step))
      << ",\"outcome\":" << JsonString(OutcomeName(check.Outcome))
      << ",\"ms\":" << Number(check.Milliseconds)
      << ",\"cause\":" << JsonString(secrets.Mask(check.Cause))
      << ",\"fix\":" << JsonString(secrets.Mask(check.Fix)) << ",\"facts\":[";
  for (size_t i = 0; i < check.Facts.size(); ++i) {
    if (i > 0) out << ",";
    out << "{\"name\":" << JsonString(check.Facts[i].first)
        << ",\"value\":" << JsonString(secrets.Mask(check.Facts[i].second)) << "}";
  }
  out << "]}";
}

void RunJson(std::ostringstream& out, const TDiagnosis& run, const TReportSecrets& secrets) {
  const TCheckResult* failure = run.FirstFailure();
  out << "{\"url\":" << JsonString(secrets.Mask(run.Url)) << ",\"proxy\":";
  if (run.ProxyServer.empty()) {
    out << "null";
  } else {
    out << "{\"server\":" << JsonString(run.ProxyServer)
        << ",\"port\":" << JsonString(run.ProxyPort)
        << ",\"user\":" << JsonString(secrets.Mask(run.ProxyUser)) << "}";
  }
  out << ",\"reachable\":" << (failure == nullptr ? "true" : "false")
      << ",\"failing_step\":" << (failure == nullptr ? "null" : JsonString(StepId(failure->Step)))
      << ",\"verdict\":" << JsonString(secrets.Mask(run.Verdict()))
      << ",\"total_ms\":" << Number(TotalMilliseconds(run)) << ",\"checks\":[";
  for (size_t i = 0; i < run.Checks.size(); ++i) {
    if (i > 0) out << ",";
    CheckJson(out, run.Checks[i], secrets);
  }
  out << "]}";
}

}  // namespace

void TReportSecrets::Add(std::string secret) {
  mask_.Add(secret);
}

std::string TReportSecrets::Mask(std::string_view text) const {
  std::string masked;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    masked += MaskHeaderLine(text.substr(start, end - start));
    if (end < text.size()) masked += '\n';
    start = end + 1;
  }
  return mask_.Apply(masked);
}

std::string DiagnosisJson(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets,
                          const std::string& generated) {
  std::ostringstream out;
  out << "{\"report\":\"proxytest-diagnosis\",\"version\":" << kDiagnosisReportVersion
      << ",\"generated\":" << JsonString(generated) << ",\"runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out << ",";
    RunJson(out, runs[i], secrets);
  }
  out << "]}\n";
  return out.str();
}

std::string DiagnosisHeading(const TDiagnosis& run, const TReportSecrets& secrets) {
  const std::string url = secrets.Mask(run.Url);
  if (run.ProxyUser.empty())
    return TrArgs("Diagnosis of %1 through %2", {url, ProxyText(run)}) + "\n";
  return TrArgs("Diagnosis of %1 through %2 (user %3)",
                {url, ProxyText(run), secrets.Mask(run.ProxyUser)}) +
         "\n";
}

std::string DiagnosisHeading(const TProxyTestFields& fields, const TReportSecrets& secrets) {
  TDiagnosis heading;
  heading.Url = fields.Url;
  heading.ProxyServer = fields.ProxyServer;
  heading.ProxyPort = fields.ProxyPort;
  heading.ProxyUser = fields.ProxyUser;
  return DiagnosisHeading(heading, secrets);
}

std::string DiagnosisCheckText(const TCheckResult& check, const TReportSecrets& secrets) {
  std::ostringstream out;
  // Shown to a person in the process's language; the words are translated before the secrets
  // are masked, so a secret is found as it was given.
  std::string outcome = "[" + Tr(OutcomeName(check.Outcome)) + "]";
  outcome.resize(10, ' ');
  out << outcome
      << (check.Subject.empty() ? Tr(StepTitle(check.Step))
                                : secrets.Mask(TrMessage(check.Subject)))
      << " (" << Number(check.Milliseconds) << " ms)";
  if (!check.Cause.empty()) out << ": " << secrets.Mask(TrMessage(check.Cause));
  out << "\n";
  for (const auto& [name, value] : check.Facts)
    out << "          " << Tr(name) << ": " << secrets.Mask(TrMessage(value)) << "\n";
  if (!check.Fix.empty())
    out << "          " << Tr("fix") << ": " << secrets.Mask(TrMessage(check.Fix)) << "\n";
  return out.str();
}

std::string DiagnosisText(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets) {
  std::ostringstream out;
  for (const TDiagnosis& run : runs) {
    out << DiagnosisHeading(run, secrets);
    for (const TCheckResult& check : run.Checks)
      out << DiagnosisCheckText(check, secrets);
    out << Tr("verdict") << ": " << secrets.Mask(TrMessage(run.Verdict())) << "\n\n";
  }
  return out.str();
}

std::string DiagnosisTextHeading(const std::string& generated, const std::string& program,
                                 const std::string& host) {
  return Tr("time") + ": " + generated + "\n" + Tr("program") + ": " + program + "\n" + Tr("host") +
         ": " + host + "\n\n";
}

namespace {

// A cell's width on a terminal: its characters, not its bytes ("alcançável" is ten wide).
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text)
    columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

}  // namespace

std::string DiagnosisTable(const std::vector<TDiagnosis>& runs, const TReportSecrets& secrets) {
  // Header and rows as cells first, so that every column can be as wide as its widest cell.
  std::vector<std::vector<std::string>> rows = {
      {Tr("proxy"), Tr("url"), Tr("verdict"), Tr("failing hop"), Tr("ms"), Tr("cause")}};
  for (const TDiagnosis& run : runs) {
    const TCheckResult* failure = run.FirstFailure();
    const bool hop_failed = failure != nullptr && !failure->LocalFailure;
    rows.push_back({ProxyText(run), secrets.Mask(run.Url),
                    Tr(failure == nullptr      ? "reachable"
                       : failure->LocalFailure ? "not checked"
                                               : "not reachable"),
                    hop_failed ? Tr(StepTitle(failure->Step)) : "-", Number(TotalMilliseconds(run)),
                    failure == nullptr || failure->Cause.empty()
                        ? "-"
                        : secrets.Mask(TrMessage(failure->Cause))});
  }
  const size_t last = rows.front().size() - 1;
  std::vector<size_t> widths(last, 0);
  for (const std::vector<std::string>& row : rows) {
    for (size_t column = 0; column < last; ++column)
      widths[column] = std::max(widths[column], Columns(row[column]));
  }
  constexpr size_t kMsColumn = 4;  // numbers line up on the right
  std::ostringstream out;
  for (const std::vector<std::string>& row : rows) {
    for (size_t column = 0; column < last; ++column) {
      const std::string padding(widths[column] - Columns(row[column]), ' ');
      out << (column == kMsColumn ? padding + row[column] : row[column] + padding) << " | ";
    }
    // The cause is last and not padded: it may be long, and nothing follows it.
    out << row[last] << "\n";
  }
  return out.str();
}

std::string ReportTimestamp() {
  // Whole seconds, as the time stamp shows them.
  const platform::TDateTime now = platform::UnixToDateTime(static_cast<double>(std::time(nullptr)));
  const platform::TDateParts date = platform::DecodeDate(now);
  const platform::TTimeParts time = platform::DecodeTime(now);
  return platform::Format("%04d-%02d-%02dT%02d:%02d:%02dZ", date.year, date.month, date.day,
                          time.hour, time.minute, time.second);
}

}  // namespace proxytest
