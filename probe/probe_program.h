#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace proxytest {

class EProbeUsageError : public EException {
 public:
  using EException::EException;
};

// proxytest-probe's command line, in the exporters' way.
struct TProbeOptions {
  std::string ConfigFile;                // --config.file (required)
  std::string ListenHost = "127.0.0.1";  // --web.listen-address HOST:PORT
  int ListenPort = 9125;
  std::optional<std::string> WebConfigFile;  // --web.config.file: TLS and the users let in
  std::optional<std::string> SettingsFile;   // --settings: in place of the usual places
  bool Help = false;
};

// Takes "--name=value" and "--name value"; raises EProbeUsageError with the reason.
TProbeOptions ParseProbeOptions(const std::vector<std::string>& args);
std::string ProbeUsage();

// Reads the settings and the modules, serves until SIGINT or SIGTERM and returns the exit
// status: 0 after a signal, 2 for a bad command line, 78 for settings or modules that cannot
// be used, 1 when the endpoint cannot listen.
int RunProbeProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace proxytest
