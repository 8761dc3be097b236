#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/front_end_errors.h"

namespace proxytest {

// The command line of proxytest-cli, named after the window's fields. Absent values fall back
// to the settings, as the window's edits do. The password is never an argument.
struct TCliOptions {
  std::optional<std::string> Url;
  std::optional<std::string> ProxyServer;
  // Text, converted by the click exactly as the window converts its port edit.
  std::optional<std::string> ProxyPort;
  std::optional<std::string> ProxyUser;
  // Index of the window's method group: 0 "GET" (the default), 1 "POST".
  int ItemIndex = 0;
  std::optional<std::string> SettingsFile;
  // Name of the environment variable that holds the proxy password.
  std::optional<std::string> PasswordEnv;
  bool PasswordStdin = false;
  std::optional<int32_t> TimeoutMs;
  // --max-time and --connect-timeout: the settings' TotalTimeout and ConnectTimeout.
  std::optional<int32_t> MaxTimeMs;
  std::optional<int32_t> ConnectTimeoutMs;
  // PEM file of certificates trusted in addition to the system's.
  std::optional<std::string> CaFile;
  // The proxy was given as https://HOST:PORT: it is reached over TLS.
  bool ProxyOverTls = false;
  // Trusted root certificates for a proxy reached over TLS (else the system's).
  std::optional<std::string> ProxyCaFile;
  // A PAC file (URL or path) for --proxy auto.
  std::optional<std::string> Pac;
  // Where the chain the server presented is written as PEM (also after a refusal).
  std::optional<std::string> SaveChain;
  // Go on past a refused certificate, with a warning line every time.
  bool Insecure = false;
  std::optional<std::string> Socks5Host;
  int32_t Socks5Port = 0;
  std::optional<std::string> SocksUser;
  // -o FILE: the body goes to this file instead of standard output.
  std::optional<std::string> OutputFile;
  bool Verbose = false;
  // --auth: the one scheme a 401 or 407 may be answered with ("Basic", "Digest", "NTLM",
  // "Negotiate"); empty for any (the strongest the program can answer).
  std::string AuthScheme;
  // Print the settings in use (secrets masked) instead of sending the request.
  bool PrintSettings = false;
  bool Help = false;
  bool Version = false;
  // Check every hop instead of sending the request once (--diagnose), and the direct route
  // too (--diagnose-direct); the reports' files; a batch of proxies and URLs and its workers.
  bool Diagnose = false;
  bool DiagnoseDirect = false;
  std::optional<std::string> ReportFile;
  std::optional<std::string> ReportTextFile;
  std::optional<std::string> BatchFile;
  int Jobs = 4;
};

// The most workers --jobs may ask for.
inline constexpr int kMaxCliJobs = 64;

// The environment variable that carries the SOCKS 5 password along with --socks-user.
inline constexpr const char* kSocksPasswordVariable = "PROXYTEST_SOCKS_PASSWORD";

// Splits the text of --proxy: "HOST", "HOST:PORT" or "http://HOST:PORT" (a trailing "/" is
// allowed). The port, when given, sets ProxyPort as --port does; the two must then agree.
// Raises ECliUsageError for another scheme or an empty host.
void SetProxyOption(TCliOptions& options, const std::string& text);

// Parses the arguments after the program name; "--name value" and "--name=value" both work.
// Raises ECliUsageError for an unknown option, a missing or bad value, or a conflict.
TCliOptions ParseCliOptions(const std::vector<std::string>& args);

// One option of the command line, as the parser knows it: its name and whether a value
// follows. The man page and the shell completion are checked against this table.
struct TCliOptionName {
  std::string Name;
  bool TakesValue;
};
// Every option, sorted by name.
std::vector<TCliOptionName> CliOptionTable();

// The usage text printed for --help and after a usage error.
std::string CliUsage();
// "proxytest-cli <version>", printed for --version.
std::string CliVersion();

}  // namespace proxytest
