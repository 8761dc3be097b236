#include "probe/probe_discovery.h"

#include "app/proxy_click.h"
#include "app/secret_mask.h"
#include "discovery/pac_script.h"

namespace proxytest {

namespace {

// The password of the URL "scheme://user:password@host/..." whose "://" is at start, empty when
// it has none.
std::string UserInfoPassword(const std::string& url, size_t start) {
  if (start == std::string::npos) return std::string();
  const size_t host = start + 3;
  const size_t end = url.find_first_of("/?# ", host);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < host) return std::string();
  const size_t colon = url.find(':', host);
  if (colon == std::string::npos || colon > at) return std::string();
  return url.substr(colon + 1, at - colon - 1);
}

}  // namespace

TProbeDiscovery DiscoverForProbe(const TSettings& settings, const TProbeModule& module,
                                 const std::string& target, const platform::TDeadline& deadline) {
  TProxyDiscoveryOptions options;
  options.PacLocation = settings.PacUrl;
  options.CaFile = module.CaFile.empty() ? settings.CaFile : module.CaFile;
  options.PacRunLimitMs = PacRunLimit(settings.ConnectTimeout);
  options.Deadline = deadline;
  TProbeDiscovery found;
  found.Discovery = DiscoverProxy(target, options);
  found.Source =
      MaskProbeSecrets(settings, module, &found.Discovery, found.Discovery.Winner.Source);
  return found;
}

std::string MaskProbeSecrets(const TSettings& settings, const TProbeModule& module,
                             const TProxyDiscovery* discovery, const std::string& text) {
  TProxyTestFields fields;
  fields.ProxyUser = module.ProxyUser;
  fields.ProxyPassword = module.ProxyPassword;
  TSecretMask mask = SecretsOf(settings, fields);
  mask.Add(module.BasicAuthPassword);
  mask.Add(module.SocksPassword);
  mask.Add(UserInfoPassword(settings.PacUrl, settings.PacUrl.find("://")));
  // A desktop's automatic-configuration URL is named in the text only.
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3))
    mask.Add(UserInfoPassword(text, at));
  if (discovery != nullptr) {
    for (const TProxyCandidate& candidate : discovery->Winner.Candidates)
      mask.Add(candidate.Password);
  }
  return mask.Apply(text);
}

}  // namespace proxytest
