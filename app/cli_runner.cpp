#include "app/cli_runner.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "app/cli_options.h"
#include "app/error_report.h"
#include "app/proxy_click.h"
#include "app/settings.h"
#include "app/verbose_trace.h"
#include "http/http_client.h"
#include "socket/io_handler_socket.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

// Deep enough for any public chain; the design-time depth of 0 accepts only the root.
constexpr int32_t kVerifyDepthWithCaFile = 9;

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) throw ECliUsageError("environment variable " + name + " is not set");
  return value;
}

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TProxyTestFields FieldsFrom(const TCliOptions& options, const TSettings& settings,
                            std::istream& in) {
  TProxyTestFields fields;
  fields.Url = options.Url.value_or(settings.Url);
  fields.ProxyServer = options.ProxyServer.value_or(settings.ProxyServer);
  fields.ProxyPort = options.ProxyPort.value_or(settings.ProxyPort);
  fields.ProxyUser = options.ProxyUser.value_or(settings.ProxyUser);
  if (options.PasswordEnv) {
    fields.ProxyPassword = EnvironmentValue(*options.PasswordEnv);
  } else if (options.PasswordStdin) {
    fields.ProxyPassword = FirstLine(in);
  } else {
    fields.ProxyPassword = settings.DefaultProxyPassword;
  }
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
  if (options.CaFile) {
    TSSLOptions* tls = test.SSLIOHandlerSocket1->SSLOptions();
    tls->RootCertFile = *options.CaFile;
    tls->VerifyMode = TSSLVerifyModeSet{sslvrfPeer};
    tls->VerifyDepth = kVerifyDepthWithCaFile;
  }
  if (options.Socks5Host) {
    ConfigureSocks(*plain.SocksInfo(), options);
    ConfigureSocks(*test.SSLIOHandlerSocket1->SocksInfo(), options);
  }
  test.PlainIOHandler = &plain;
}

int Run(const TCliOptions& options, const TSettings& settings, std::istream& in, std::ostream& out,
        std::ostream& err) {
  TProxyTestFields fields = FieldsFrom(options, settings, in);

  TProxyTest test(settings);
  // Declared after the test so it goes first; the client drops its link on the removal notice.
  auto plain = std::make_unique<TIOHandlerSocket>();
  ApplyOptions(test, options, *plain);
  std::unique_ptr<TVerboseTrace> trace;
  if (options.Verbose) {
    err << "* settings: " << settings.SourceFile << "\n";
    trace =
        std::make_unique<TVerboseTrace>(err, test.Conexao, test.SSLIOHandlerSocket1, plain.get());
  }
  try {
    std::string body = test.Button1Click(fields);
    if (trace) trace->ReportTiming();
    out << body << std::flush;
    return kExitSuccess;
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    if (trace) {
      trace->ReportFailure(failure);
      trace->ReportTiming();
    }
    err << "Error: " << ErrorText(failure) << "\n" << std::flush;
    return kExitFailure;
  }
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  TCliOptions options;
  try {
    options = ParseCliOptions(args);
  } catch (const ECliUsageError& error) {
    err << "proxytest-cli: " << error.what() << "\n\n" << CliUsage();
    return kExitUsage;
  }
  if (options.Help) {
    out << CliUsage();
    return kExitSuccess;
  }
  TSettings settings;
  try {
    settings = options.SettingsFile ? LoadSettingsFile(*options.SettingsFile) : LoadSettings();
  } catch (const ESettingsError& error) {
    err << "proxytest-cli: " << error.what() << "\n" << std::flush;
    return kExitSettings;
  }
  if (options.PrintSettings) {
    out << "; " << settings.SourceFile << "\n" << SettingsText(settings) << std::flush;
    return kExitSuccess;
  }
  try {
    return Run(options, settings, in, out, err);
  } catch (const ECliUsageError& error) {
    err << "proxytest-cli: " << error.what() << "\n\n" << CliUsage();
    return kExitUsage;
  } catch (...) {
    err << "Error: " << ErrorText(std::current_exception()) << "\n" << std::flush;
    return kExitFailure;
  }
}

}  // namespace proxytest
