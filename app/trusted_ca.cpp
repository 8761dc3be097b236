#include "app/trusted_ca.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/catalogue.h"
#include "platform/text.h"
#include "tls/openssl_binding.h"

namespace proxytest {

namespace {

constexpr const char* kOwnCaFileName = "trusted-ca.pem";
constexpr const char* kCaFileKey = "CaFile";

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(path), ignored);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ETrustCaError("The file " + path + " cannot be read.");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The whole text to a new file beside path, then renamed over it: a failure halfway leaves
// the old file as it was.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  const std::string fresh = path + ".new";
  {
    std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw ETrustCaError("The file " + fresh + " cannot be written.");
  }
  std::filesystem::rename(std::filesystem::path(fresh), target, error);
  if (error) {
    std::filesystem::remove(std::filesystem::path(fresh), error);
    throw ETrustCaError("The file " + path + " cannot be replaced.");
  }
}

bool SameCertificate(const TCertificateInfo& a, const TCertificateInfo& b) {
  if (!a.Sha256Fingerprint.empty() && !b.Sha256Fingerprint.empty())
    return a.Sha256Fingerprint == b.Sha256Fingerprint;
  return a.Pem == b.Pem;
}

void AddCertificate(TCertificateInfo certificate, std::vector<TCertificateInfo>& into) {
  for (const TCertificateInfo& kept : into)
    if (SameCertificate(kept, certificate)) return;
  into.push_back(std::move(certificate));
}

// The certificates of a PEM file, without doubles.
void AddCertificates(const std::string& path, std::vector<TCertificateInfo>& into) {
  // A file that cannot be read, or whose certificates cannot, would lose them: nothing goes on.
  const std::string text = ReadWhole(path);
  const TCertificateChain found = ReadCertificateFile(path);
  if (found.empty() && text.find("-----BEGIN") != std::string::npos)
    throw ETrustCaError("The certificates of " + path + " cannot be read.");
  for (const TCertificateInfo& certificate : found)
    AddCertificate(certificate, into);
}

// The settings text with CaFile set to ca_file: its line replaced where there is one, else one
// added at the end (keys are the [proxytest] section's, the only one a file may have).
std::string WithCaFile(const std::string& text, const std::string& ca_file) {
  std::istringstream lines(text);
  std::string out;
  std::string line;
  bool replaced = false;
  while (std::getline(lines, line)) {
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    const size_t equals = line.find('=');
    const std::string key = platform::Trim(line.substr(0, equals));
    if (equals != std::string::npos && platform::SameText(key, kCaFileKey)) {
      line = std::string(kCaFileKey) + "=" + ca_file;
      replaced = true;
    }
    out += line + (crlf ? "\r\n" : "\n");
  }
  if (!replaced) out += std::string(kCaFileKey) + "=" + ca_file + "\n";
  return out;
}

}  // namespace

std::string OwnCaFilePath(const std::string& settings_path) {
  return (std::filesystem::path(settings_path).parent_path() / kOwnCaFileName).string();
}

std::string TrustCaQuestion(const TCertificateInfo& ca, const std::string& settings_path) {
  return TrArgs(
      "Trust this CA?\n\n%1\nSHA-256: %2\n\nIt will be written to %3, and the CaFile of %4 "
      "will point to that file.",
      {ca.Subject, ca.Sha256Fingerprint, OwnCaFilePath(settings_path), settings_path});
}

std::string TrustCa(const TCertificateInfo& ca, const TSettings& settings,
                    const std::string& settings_path) {
  if (settings_path.empty()) throw ETrustCaError("There is no folder for the user's settings.");
  if (ca.Pem.empty()) throw ETrustCaError("The certificate has no PEM form.");
  // The files' certificates are read by OpenSSL, as the click reads them.
  if (!StartTlsLibrary()) throw ETrustCaError("OpenSSL 3 (libssl3) could not be loaded.");
  const std::string own = OwnCaFilePath(settings_path);

  std::vector<TCertificateInfo> trusted;
  if (Exists(own)) AddCertificates(own, trusted);
  if (!settings.CaFile.empty() && settings.CaFile != own) AddCertificates(settings.CaFile, trusted);
  AddCertificate(ca, trusted);

  // The user's file is read key by key over the shipped and the machine's: a new one holds
  // CaFile alone, an existing one keeps every other line.
  const std::string text = WithCaFile(
      Exists(settings_path) ? ReadWhole(settings_path) : std::string("[proxytest]\n"), own);

  std::string pem;
  for (const TCertificateInfo& certificate : trusted)
    pem += certificate.Pem;
  WriteWhole(own, pem);
  WriteWhole(settings_path, text);
  return own;
}

}  // namespace proxytest
