// On Windows, ProxyServer=auto gives the window's Servidor and Porta the proxy the Internet
// Options name, and the line that says where it came from. The test writes the options into
// the current user's registry (DefaultConnectionSettings, which WinHTTP reads), with automatic
// detection off so that no WPAD look-up leaves the machine, and puts the old value back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/form1_model.h"
#include "app/settings.h"
#include "tests/support/scoped_environment.h"

namespace proxytest {
namespace {

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

// DWORD version 0x46, DWORD counter, DWORD flags (0x01 direct, 0x02 proxy), then the proxy
// server, the bypass list and the PAC URL, each a DWORD length and its bytes.
std::vector<BYTE> ConnectionSettings(const std::string& proxy, const std::string& bypass) {
  std::vector<BYTE> bytes;
  auto word = [&bytes](uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<BYTE>((value >> (8 * i)) & 0xFF));
  };
  word(0x46);
  word(1);
  word(0x01 | 0x02);
  for (const std::string* text : {&proxy, &bypass}) {
    word(static_cast<uint32_t>(text->size()));
    bytes.insert(bytes.end(), text->begin(), text->end());
  }
  word(0);
  bytes.resize(bytes.size() + 32, 0);
  return bytes;
}

// The connection settings for one test; the previous value (or none) comes back afterwards.
class TInternetOptions {
 public:
  TInternetOptions() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_->data(), &size);
    }
  }
  ~TInternetOptions() {
    if (saved_) {
      Write(*saved_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  TInternetOptions(const TInternetOptions&) = delete;
  TInternetOptions& operator=(const TInternetOptions&) = delete;

  void Write(const std::vector<BYTE>& bytes) const {
    ASSERT_EQ(
        RegSetValueExW(key_, kValue, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
        ERROR_SUCCESS);
  }

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> saved_;
};

TEST(FormAutoProxyWin, TheWindowsProxyFillsServidorAndPortaAndNamesItsSource) {
  test::ScopedEnvironment environment;
  environment.ClearProxySettings("Z:\\nonexistent");
  TInternetOptions options;
  struct Row {
    std::string proxy, bypass, url, server, port, source;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1:3128", "", "http://origin.example/x", "127.0.0.1", "3128",
       "proxy auto: Windows settings: 127.0.0.1:3128: its proxy applies to every scheme"},
      {"http=127.0.0.2:8080;https=127.0.0.3:8443", "", "https://origin.example/x", "127.0.0.3",
       "8443",
       "proxy auto: Windows settings: http=127.0.0.2:8080;https=127.0.0.3:8443: its https= "
       "proxy applies to https URLs"},
      // No proxy for Servidor: Porta stays empty, and the status line says why.
      {"127.0.0.1:3128", "<local>;*.example", "http://svc.example/x", "", "",
       "proxy auto: Windows settings: 127.0.0.1:3128: the host matches its bypass entry "
       "\"*.example\""},
  };
  for (const Row& row : rows) {
    options.Write(ConnectionSettings(row.proxy, row.bypass));
    TSettings settings;
    settings.Url = row.url;
    settings.ProxyServer = "auto";
    const TForm1Model model(settings);
    EXPECT_EQ(model.FieldText(ffProxyServer), row.server) << row.proxy;
    EXPECT_EQ(model.FieldText(ffProxyPort), row.port) << row.proxy;
    EXPECT_EQ(model.ProxySource(), row.source);
    EXPECT_EQ(model.StatusText(),
              row.server.empty() ? "No HTTP proxy found (auto): " + row.source : "");
  }
}

}  // namespace
}  // namespace proxytest
