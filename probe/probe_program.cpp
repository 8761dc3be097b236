#include "probe/probe_program.h"

#include <csignal>
#include <cstdlib>

#include "app/failure_class.h"
#include "app/settings.h"
#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "probe/web_config.h"

namespace proxytest {

namespace {

int PortOf(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw EProbeUsageError("--web.listen-address: the port " + text + " is no number");
  }
  const int port = std::stoi(text);
  if (port > 65535)
    throw EProbeUsageError("--web.listen-address: the port " + text + " is too big");
  return port;
}

}  // namespace

TProbeOptions ParseProbeOptions(const std::vector<std::string>& args) {
  TProbeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "-h" || name == "--help") {
      options.Help = true;
      continue;
    }
    if (name != "--config.file" && name != "--web.listen-address" && name != "--settings" &&
        name != "--web.config.file") {
      throw EProbeUsageError("unknown option " + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) throw EProbeUsageError(name + " needs a value");
      value = args[++i];
    }
    if (name == "--config.file") {
      options.ConfigFile = *value;
    } else if (name == "--web.config.file") {
      options.WebConfigFile = *value;
    } else if (name == "--settings") {
      options.SettingsFile = *value;
    } else {
      const size_t colon = value->rfind(':');
      if (colon == std::string::npos) {
        throw EProbeUsageError("--web.listen-address must be HOST:PORT");
      }
      options.ListenHost = colon == 0 ? std::string("0.0.0.0") : value->substr(0, colon);
      options.ListenPort = PortOf(value->substr(colon + 1));
    }
  }
  if (!options.Help && options.ConfigFile.empty()) {
    throw EProbeUsageError("--config.file is required");
  }
  return options;
}

std::string ProbeUsage() {
  return "Usage: proxytest-probe --config.file FILE [--web.listen-address HOST:PORT]\n"
         "                       [--web.config.file FILE] [--settings FILE]\n"
         "Serves GET /probe?module=NAME&target=URL and GET /metrics for Prometheus.\n"
         "  --config.file FILE            the modules (YAML)\n"
         "  --web.listen-address H:P      where to listen (default 127.0.0.1:9125)\n"
         "  --web.config.file FILE        TLS and the users let in (bcrypt hashes)\n"
         "  --settings FILE               the proxytest settings (access token, limits)\n";
}

int RunProbeProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TProbeOptions options;
  try {
    options = ParseProbeOptions(args);
  } catch (const EProbeUsageError& error) {
    err << "proxytest-probe: " << error.what() << "\n\n" << ProbeUsage();
    return kExitUsage;
  }
  if (options.Help) {
    out << ProbeUsage();
    return kExitSuccess;
  }
  TSettings settings;
  std::map<std::string, TProbeModule> modules;
  TProbeServerOptions server_options;
  try {
    settings = options.SettingsFile ? LoadSettingsFile(*options.SettingsFile) : LoadSettings();
    modules = LoadProbeModules(options.ConfigFile);
    if (options.WebConfigFile) server_options.Web = LoadWebConfig(*options.WebConfigFile);
  } catch (const ESettingsError& error) {
    err << "proxytest-probe: " << error.what() << "\n" << std::flush;
    return kExitSettings;
  } catch (const EProbeConfigError& error) {
    err << "proxytest-probe: " << error.what() << "\n" << std::flush;
    return kExitSettings;
  }
  // Blocked before the server's threads start, so they inherit the mask and only sigwait
  // hears the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    server_options.Host = options.ListenHost;
    server_options.Port = options.ListenPort;
    TProbeServer server(settings, std::move(modules), server_options);
    err << "proxytest-probe: listening on " << options.ListenHost << ":" << server.Port() << "\n"
        << std::flush;
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  } catch (const EProbeServerError& error) {
    err << "proxytest-probe: " << error.what() << "\n" << std::flush;
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace proxytest
