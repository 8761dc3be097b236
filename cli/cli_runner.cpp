#include "cli/cli_runner.h"

#include "platform/text.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/auto_proxy.h"
#include "app/catalogue.h"
#include "app/error_report.h"
#include "app/failed_step.h"
#include "app/failure_class.h"
#include "app/proxy_click.h"
#include "app/secret_mask.h"
#include "app/settings.h"
#include "app/verbose_trace.h"
#include "cli/body_output.h"
#include "cli/cli_options.h"
#include "cli/diagnosis_cli.h"
#include "cli/password_prompt.h"
#include "cli/terminal_echo.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "message/host_port.h"
#include "platform/text.h"
#include "socket/io_handler_socket.h"
#include "tls/certificate_info.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) throw ECliUsageError("environment variable " + name + " is not set");
  return value;
}

void PrintError(std::ostream& err, const std::string& text) {
  err << TrArgs("Error: %1", {OneLine(text)}) << "\n" << std::flush;
}

bool WritingFailed(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EBodyOutputError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A call that returned without raising may still have ended on a reply that is no success:
// a redirect that was not followed, a 1xx or a 304.
class ENoSuccessReply : public EException {
 public:
  using EException::EException;
};

// The proxy as the prompt names it: host:port, the port from the proxy's text when it has one.
std::string ProxyForPrompt(const TProxyTestFields& fields) {
  if (IsAutoProxy(fields.ProxyServer)) return fields.ProxyServer;
  const THostPort address = ReadProxyAddress(fields.ProxyServer).Address;
  return address.HostText() + ":" + address.Port.value_or(fields.ProxyPort);
}

// The settings' DefaultProxyPassword belongs to the settings' ProxyUser: another --user is
// asked for its password on the terminal, and refused without one. No user, or no proxy,
// sends no credentials and needs none.
std::string PasswordFor(const TCliOptions& options, const TSettings& settings,
                        const TProxyTestFields& fields, std::istream& in, std::ostream& err,
                        int input_terminal) {
  if (options.PasswordEnv) return EnvironmentValue(*options.PasswordEnv);
  if (options.PasswordStdin) return ReadPasswordLine(in, err, input_terminal, Tr(kPasswordPrompt));
  const bool own_user = !options.ProxyUser || *options.ProxyUser == settings.ProxyUser;
  if (own_user || fields.ProxyUser.empty() || fields.ProxyServer.empty()) {
    return settings.DefaultProxyPassword;
  }
  if (input_terminal < 0 || !IsTerminal(input_terminal)) {
    throw ECliUsageError(NoPasswordSourceText(fields.ProxyUser));
  }
  return ReadPasswordLine(in, err, input_terminal,
                          TrMessage(PasswordPromptFor(fields.ProxyUser, ProxyForPrompt(fields))));
}

TProxyTestFields FieldsFrom(const TCliOptions& options, const TSettings& settings, std::istream& in,
                            std::ostream& err, int input_terminal) {
  TProxyTestFields fields;
  fields.Url = options.Url.value_or(settings.Url);
  fields.ProxyServer = options.ProxyServer.value_or(settings.ProxyServer);
  fields.ProxyPort = options.ProxyPort.value_or(settings.ProxyPort);
  fields.ProxyOverTls = options.ProxyServer && options.ProxyOverTls;
  fields.ProxyUser = options.ProxyUser.value_or(settings.ProxyUser);
  fields.ProxyPassword = PasswordFor(options, settings, fields, in, err, input_terminal);
  fields.ItemIndex = options.ItemIndex;
  return fields;
}

void ConfigureSocks(TSocksInfo& socks, const TCliOptions& options) {
  socks.Version = svSocks5;
  socks.Host = *options.Socks5Host;
  socks.Port = options.Socks5Port;
  if (options.SocksUser) {
    socks.Authentication = saUsernamePassword;
    socks.Username = *options.SocksUser;
    const char* password = std::getenv(kSocksPasswordVariable);
    socks.Password = password == nullptr ? std::string() : password;
  }
}

// The window's components, adjusted only by what the command line adds beyond the window.
void ApplyOptions(TProxyTest& test, const TCliOptions& options, TIOHandlerSocket& plain) {
  if (options.TimeoutMs) test.Conexao->ReadTimeout = *options.TimeoutMs;
  test.Conexao->ForcedAuthScheme = options.AuthScheme;
  TSSLOptions* tls = test.SSLIOHandlerSocket1->SSLOptions();
  // Added to the system's trusted certificates, as the settings' CaFile is.
  if (options.CaFile) tls->RootCertFile = *options.CaFile;
  tls->AcceptRefusedCertificate = options.Insecure;
  // The proxy's own roots, also added to the system's; --insecure stays with the origin.
  if (options.ProxyCaFile) {
    test.SSLIOHandlerSocket1->ProxyTlsOptions.RootCertFile = *options.ProxyCaFile;
  }
  if (options.Socks5Host) {
    ConfigureSocks(*plain.SocksInfo(), options);
    ConfigureSocks(*test.SSLIOHandlerSocket1->SocksInfo(), options);
  }
  test.PlainIOHandler = &plain;
}

// The warning of --insecure, once for every refused certificate it lets through.
void WarnInsecure(const TTlsPeerReport& report, std::ostream& err) {
  err << TrArgs("Warning: --insecure: going on although the certificate of %1 was refused: %2",
                {report.Host, TrMessage(report.Refusal)})
      << "\n"
      << std::flush;
}

// Writes the chain of the last handshake; false (with the reason on err) when there is none
// or it cannot be written.
bool SaveChain(const std::string& path, const TTlsPeerReport& report, std::ostream& err) {
  if (report.Chain.empty()) {
    err << "proxytest-cli: " << Tr("--save-chain: no certificate chain was presented") << "\n"
        << std::flush;
    return false;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << ChainPem(report.Chain);
  file.close();
  if (!file) {
    err << "proxytest-cli: " << TrArgs("--save-chain: cannot write %1", {path}) << "\n"
        << std::flush;
    return false;
  }
  return true;
}

int Run(const TCliOptions& options, const TSettings& settings, std::istream& in, std::ostream& out,
        std::ostream& err, int input_terminal) {
  TProxyTestFields fields = FieldsFrom(options, settings, in, err, input_terminal);
  if (options.Diagnose) {
    return RunDiagnoseCli(options, settings, fields, out, err,
                          &err == &std::cerr && IsTerminal(STDERR_FILENO));
  }

  // From here on standard error shows what servers send back, so it goes through the mask.
  TSecretMask secrets = SecretsOf(settings, fields);
  if (const char* socks_password = std::getenv(kSocksPasswordVariable)) {
    secrets.Add(socks_password);
  }
  TMaskedOutput masked(err, secrets);
  std::ostream masked_err(&masked);

  std::ofstream file;
  if (options.OutputFile) {
    file.open(*options.OutputFile, std::ios::binary | std::ios::trunc);
    if (!file) throw EBodyOutputError("Cannot create the output file " + *options.OutputFile);
  }
  TBodyOutput body(options.OutputFile ? file : out);

  TProxyTest test(settings);
  // Declared after the test so it goes first; the client drops its link on the removal notice.
  auto plain = std::make_unique<TIOHandlerSocket>();
  ApplyOptions(test, options, *plain);
  std::unique_ptr<TVerboseTrace> trace;
  if (options.Verbose) {
    masked_err << "* settings: " << settings.SourceFile << "\n";
    trace = std::make_unique<TVerboseTrace>(masked_err, test.Conexao, test.SSLIOHandlerSocket1,
                                            plain.get());
    trace->SetSecrets(&secrets);
  }
  TFailedStepWatch steps(*test.Conexao);
  TSSLIOHandlerSocket* tls = test.SSLIOHandlerSocket1;
  tls->OnPeerReport = [&](TSSLIOHandlerSocket*, const TTlsPeerReport& report) {
    if (trace) trace->ReportPeer(report);
    if (report.RefusalIgnored) WarnInsecure(report, err);
  };
  int status = kExitSuccess;
  try {
    if (IsAutoProxy(fields.ProxyServer)) {
      TProxyDiscoveryOptions discovery_options;
      discovery_options.PacLocation = options.Pac.value_or(settings.PacUrl);
      discovery_options.CaFile = options.CaFile.value_or(std::string());
      discovery_options.PacRunLimitMs = PacRunLimit(test.Conexao->ConnectTimeout);
      // A PAC URL's password joins the mask before the URL shows in the trace or an error.
      discovery_options.OnSecret = [&secrets](const std::string& secret) { secrets.Add(secret); };
      TProxyDiscovery discovery = DiscoverProxy(fields.Url, discovery_options);
      ReportDiscovery(discovery, masked_err);
      ClickThroughDiscovered(
          test, fields, discovery, plain.get(), masked_err,
          [&](const TProxyTestFields& tried) { test.Button1ClickToStream(tried, &body); });
    } else {
      test.Button1ClickToStream(fields, &body);
    }
    const int32_t code = test.Conexao->Response().StatusCode();
    if (code / 100 != 2) throw ENoSuccessReply(test.Conexao->ResponseText());
    // Only bytes that reached the output make a success.
    body.Finish();
    if (trace) trace->ReportTiming();
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      body.Finish();
    } catch (const EBodyOutputError&) {
      // The run fails already; its own failure is the one reported.
    }
    // The output's own failure, and running out of descriptors, are no step of the exchange.
    const std::optional<TFailedStep> step =
        WritingFailed(failure) || IsLocalResourceFailure(failure) ? std::nullopt : steps.Failed();
    if (trace) {
      trace->ReportFailure(failure, step);
      trace->ReportTiming();
    }
    PrintError(masked_err, ErrorTextAt(failure, step));
    TFailureClass failure_class = ClassifyFailure(failure, step);
    try {
      std::rethrow_exception(failure);
    } catch (const ENoSuccessReply&) {
      failure_class = fcErrorStatus;
    } catch (...) {
      // Classified above.
    }
    status = ExitStatusOf(failure_class);
  }
  tls->OnPeerReport = nullptr;
  // Written after a refusal too: that is when the chain is handed to someone to look at. Plain
  // http has no chain of the service's: the one presented is the https proxy's.
  const bool service_tls = platform::StartsText("https://", fields.Url);
  const TTlsPeerReport& presented = service_tls ? tls->PeerReport() : tls->ProxyPeerReport();
  if (options.SaveChain && !SaveChain(*options.SaveChain, presented, err) &&
      status == kExitSuccess) {
    status = kExitFailure;
  }
  return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, int input_terminal) {
  TCliOptions options;
  try {
    options = ParseCliOptions(args);
  } catch (const ECliUsageError& error) {
    err << "proxytest-cli: " << TrMessage(error.what()) << "\n\n" << CliUsage();
    return kExitUsage;
  }
  if (options.Help) {
    out << CliUsage();
    return kExitSuccess;
  }
  if (options.Version) {
    out << CliVersion();
    return kExitSuccess;
  }
  TSettings settings;
  try {
    settings = options.SettingsFile ? LoadSettingsFile(*options.SettingsFile) : LoadSettings();
  } catch (const ESettingsError& error) {
    err << "proxytest-cli: " << TrMessage(error.what()) << "\n" << std::flush;
    return kExitSettings;
  }
  if (options.PrintSettings) {
    // The files read, the weakest first, then the values they make together.
    for (const std::string& file : settings.SourceFiles)
      out << "; " << file << "\n";
    out << SettingsText(settings) << std::flush;
    return kExitSuccess;
  }
  // The command line's limits stand in for the settings' own, for the diagnosis and the batch
  // too.
  if (options.MaxTimeMs) settings.TotalTimeout = *options.MaxTimeMs;
  if (options.ConnectTimeoutMs) settings.ConnectTimeout = *options.ConnectTimeoutMs;
  try {
    return Run(options, settings, in, out, err, input_terminal);
  } catch (const ECliUsageError& error) {
    err << "proxytest-cli: " << TrMessage(error.what()) << "\n\n" << CliUsage();
    return kExitUsage;
  } catch (...) {
    PrintError(err, ShownErrorText(std::current_exception()));
    return kExitFailure;
  }
}

}  // namespace proxytest
