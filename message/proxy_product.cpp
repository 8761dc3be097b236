#include "message/proxy_product.h"

#include "platform/text.h"

namespace proxytest {

namespace {

struct TKnownProduct {
  std::string_view Token;  // the product token of the Server line, without regard to case
  const char* Name;
  bool ProxyOnly;
};

constexpr TKnownProduct kProducts[] = {
    {"squid", "squid", true},          {"tinyproxy", "tinyproxy", true},
    {"privoxy", "Privoxy", true},      {"mitmproxy", "mitmproxy", true},
    {"apache", "Apache httpd", false}, {"haproxy", "HAProxy", false},
};

// The first product token of a Server line (RFC 9110 section 10.2.4): "squid" of "squid/5.7",
// "mitmproxy" of "mitmproxy 8.1.1".
std::string_view ProductToken(std::string_view line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of("/ "));
}

const TKnownProduct* KnownProduct(std::string_view server_line) {
  const std::string_view token = ProductToken(server_line);
  for (const TKnownProduct& product : kProducts)
    if (platform::SameText(token, product.Token)) return &product;
  return nullptr;
}

}  // namespace

std::string ProxyProductOf(std::string_view server_line) {
  const TKnownProduct* product = KnownProduct(server_line);
  return product != nullptr ? product->Name : std::string();
}

bool NamesProxyOnlyProduct(std::string_view server_line) {
  const TKnownProduct* product = KnownProduct(server_line);
  return product != nullptr && product->ProxyOnly;
}

}  // namespace proxytest
