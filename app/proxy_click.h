#pragma once

#include <optional>
#include <string>

#include "app/secret_mask.h"
#include "app/settings.h"
#include "platform/component.h"
#include "platform/stream.h"
#include "platform/string_list.h"

namespace proxytest {

class THTTP;
class TIOHandler;
class TSSLIOHandlerSocket;

// What the user typed into the window: the edits as text and the method group's index.
struct TProxyTestFields {
  std::string Url;            // Edit5
  std::string ProxyServer;    // Edit1: a host, or "https://host:port" (SplitProxyField)
  std::string ProxyPort;      // Edit2, converted strictly by the click
  std::string ProxyUser;      // Edit3
  std::string ProxyPassword;  // Edit4
  int ItemIndex = 0;          // RadioGroup1: 0 "GET", 1 "POST"
  bool ProxyOverTls = false;  // an "https://" proxy (the command line's or one found)
};

// Servidor's text taken apart: "https://HOST[:PORT]" (or "http://") names the proxy's host, its
// port in place of Porta's when one is given, and whether the proxy is reached over TLS; an
// IPv6 address keeps its brackets. Any other text is the host itself, as it always was.
struct TProxyFieldParts {
  std::string Host;
  std::optional<std::string> Port;  // the text after the host's colon
  bool OverTls = false;             // "https://"
};
TProxyFieldParts SplitProxyField(const std::string& text);

// The secrets of a test with these settings and fields, for whatever shows what the exchange
// sent or received: the access token, the shipped proxy password, the typed proxy password and
// the Basic credentials made of it.
TSecretMask SecretsOf(const TSettings& settings, const TProxyTestFields& fields);

// Fixed values of the test request.
inline constexpr const char* kCompanyCode = "TAVORIN";
inline constexpr const char* kInfoText = "1??2??3??4??5??6??7??8??9??10";

// The proxy test without its window: the two components with their design-time values, and the
// button's click as a function of the typed fields. The window and the command-line twin both
// run it, so they send the very same bytes. The components are owned by this object and live
// as long as it does, so what they keep carries over from one click to the next.
class TProxyTest : public platform::TFrameworkComponent {
 public:
  explicit TProxyTest(TSettings settings, platform::TFrameworkComponent* owner = nullptr);
  ~TProxyTest() override;

  // Copies the fields into the client, picks the transport, sends one request and returns the
  // reply body as bytes. Every failure leaves as an exception; what was changed before it
  // (proxy settings, IO handler, HandleRedirects) stays changed.
  std::string Button1Click(const TProxyTestFields& fields);
  // The same request with the reply body written to sink block by block as it arrives.
  void Button1ClickToStream(const TProxyTestFields& fields, platform::TStream* sink);

  // The form fields of the POST, in order: autenticacao, cod_empresa, info.
  void FillFormFields(platform::TStringList& fields) const;
  // The URL of the GET: the query joined with "&" when the URL already has a "?".
  std::string GetUrl(const std::string& url) const;

  const TSettings& Settings() const { return settings_; }
  // The settings' CaFile from now on: the service's and the proxy's added roots.
  void UseCaFile(const std::string& path);

  // The secrets of this test, for whatever shows what the exchange sent or received: the
  // access token, the shipped proxy password, and the proxy credentials of the last click.
  TSecretMask Secrets() const;
  // After a successful https click whose certificate chain ends in a CA trusted only through
  // CaFile while going through a proxy tunnel: the sentence saying who issued the certificate
  // (a TLS-inspecting proxy's CA, likely). Empty otherwise.
  const std::string& TlsNote() const { return tls_note_; }

  THTTP* Conexao;
  TSSLIOHandlerSocket* SSLIOHandlerSocket1;
  // What a URL without "https" is sent over: none for the window (the client makes its own
  // socket handler); the command-line twin puts a SOCKS-capable handler here.
  TIOHandler* PlainIOHandler = nullptr;

 private:
  void ApplyDesignTimeValues();
  void CopyProxySettings(const TProxyTestFields& fields);

  TSettings settings_;
  std::string tls_note_;
};

}  // namespace proxytest
