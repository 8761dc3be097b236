#include "app/proxy_click.h"

#include "http/http_client.h"
#include "message/host_port.h"
#include "platform/string_list.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

TProxyTest::TProxyTest(TSettings settings, platform::TFrameworkComponent* owner)
    : platform::TFrameworkComponent(owner), settings_(std::move(settings)) {
  // Owned the framework's way: destroyed with this object, like components on a form.
  Conexao = new THTTP(this);
  Conexao->Name = "Conexao";
  SSLIOHandlerSocket1 = new TSSLIOHandlerSocket(this);
  SSLIOHandlerSocket1->Name = "SSLIOHandlerSocket1";
  ApplyDesignTimeValues();
}

TProxyTest::~TProxyTest() = default;

void TProxyTest::ApplyDesignTimeValues() {
  Conexao->MaxLineAction = maException;
  Conexao->ReadTimeout = settings_.ReadTimeout;
  // 0 in the settings is no limit; the client's own 0 would take the read limit instead.
  Conexao->ConnectTimeout = settings_.ConnectTimeout == 0 ? NoTimeLimit : settings_.ConnectTimeout;
  Conexao->TotalTimeout = settings_.TotalTimeout;
  Conexao->AllowCookies = true;
  Conexao->ProxyParams().BasicAuthentication = false;
  Conexao->ProxyParams().SetProxyPort(0);
  THTTPRequest& request = Conexao->Request();
  request.SetContentLength(-1);
  request.ContentRangeStart = 0;
  request.ContentRangeEnd = 0;
  request.ContentType = "text/html";
  request.Accept = "text/html, */*";
  request.BasicAuthentication = false;
  request.UserAgent = "Mozilla/3.0 (compatible; HTTP Client Library)";
  Conexao->HTTPOptions = THTTPOptions{hoForceEncodeParams};

  TSSLOptions* options = SSLIOHandlerSocket1->SSLOptions();
  options->Method = sslvSSLv3;
  options->Mode = sslmUnassigned;
  // VerifyMode empty, VerifyDepth 0: the server is verified as every client here verifies it.
  UseServerVerification(*options);
  UseServerVerification(SSLIOHandlerSocket1->ProxyTlsOptions);
  // Added to the system's trusted certificates, never instead of them; for a proxy reached
  // over TLS too (its CA is what such a file often holds).
  options->RootCertFile = settings_.CaFile;
  SSLIOHandlerSocket1->ProxyTlsOptions.RootCertFile = settings_.CaFile;
}

void TProxyTest::FillFormFields(platform::TStringList& fields) const {
  fields.SetValue("autenticacao", settings_.AccessToken);
  fields.SetValue("cod_empresa", kCompanyCode);
  fields.SetValue("info", kInfoText);
}

void TProxyTest::UseCaFile(const std::string& path) {
  settings_.CaFile = path;
  SSLIOHandlerSocket1->SSLOptions()->RootCertFile = path;
  SSLIOHandlerSocket1->ProxyTlsOptions.RootCertFile = path;
}

std::string TProxyTest::GetUrl(const std::string& url) const {
  // A second "?" would make the token part of an earlier value of the URL's own query.
  const char* separator = url.find('?') == std::string::npos ? "?" : "&";
  return url + separator + "autenticacao=" + settings_.AccessToken + "&cod_empresa=" + kCompanyCode;
}

TProxyFieldParts SplitProxyField(const std::string& text) {
  const TProxyAddress proxy = ReadProxyAddress(text);
  TProxyFieldParts parts;
  if (!proxy.HasScheme) {
    parts.Host = text;
    return parts;
  }
  parts.OverTls = proxy.OverTls;
  // An address that cannot be taken apart is the host as it stands, as any text once was.
  if (proxy.Address.Fault != hfNone) {
    parts.Host = proxy.Rest;
    return parts;
  }
  parts.Host = proxy.Address.HostText();
  parts.Port = proxy.Address.Port;
  return parts;
}

TSecretMask SecretsOf(const TSettings& settings, const TProxyTestFields& fields) {
  TSecretMask mask;
  mask.Add(settings.AccessToken);
  mask.Add(settings.DefaultProxyPassword);
  mask.Add(fields.ProxyPassword);
  mask.AddBasicCredentials(fields.ProxyUser, fields.ProxyPassword);
  return mask;
}

TSecretMask TProxyTest::Secrets() const {
  const TProxyConnectionInfo& proxy = Conexao->ProxyParams();
  TProxyTestFields fields;
  fields.ProxyUser = proxy.ProxyUsername;
  fields.ProxyPassword = proxy.ProxyPassword;
  return SecretsOf(settings_, fields);
}

void TProxyTest::CopyProxySettings(const TProxyTestFields& fields) {
  TProxyConnectionInfo& proxy = Conexao->ProxyParams();
  const TProxyFieldParts server = SplitProxyField(fields.ProxyServer);
  proxy.SetProxyServer(server.Host);
  // Raises EConvertError for text that is no integer; the server above stays written. Without
  // a proxy an empty port is no port at all, as `auto` that found none leaves it.
  const std::string port = server.Port.value_or(fields.ProxyPort);
  proxy.SetProxyPort(server.Host.empty() && port.empty() ? 0 : platform::StrToInt(port));
  proxy.ProxyUsername = fields.ProxyUser;
  proxy.ProxyPassword = fields.ProxyPassword;
  proxy.ProxyOverTls = (fields.ProxyOverTls || server.OverTls) && !server.Host.empty();
  // The typed credentials go to the proxy as Basic credentials whenever a user name is given.
  // A stored scheme object carries the credentials of an earlier click (or the empty ones of
  // an unanswered challenge): it goes when they differ, so a corrected password counts at once.
  proxy.BasicAuthentication = !fields.ProxyUser.empty();
  if (proxy.ProxyAuth &&
      (fields.ProxyUser.empty() || proxy.ProxyAuth->CredentialUser() != fields.ProxyUser ||
       proxy.ProxyAuth->CredentialPassword() != fields.ProxyPassword)) {
    proxy.ProxyAuth.reset();
  }
}

std::string TProxyTest::Button1Click(const TProxyTestFields& fields) {
  // The memo takes the body as text: bounded like the client's own text operations.
  TTextBodySink reply(Conexao->MaxTextBodyBytes);
  Button1ClickToStream(fields, &reply);
  return std::move(reply.Data());
}

void TProxyTest::Button1ClickToStream(const TProxyTestFields& fields, platform::TStream* sink) {
  platform::TStringList form_fields;
  CopyProxySettings(fields);
  FillFormFields(form_fields);

  tls_note_.clear();
  const std::string& url = fields.Url;
  const bool https = url.find("https") != std::string::npos;
  if (https) {
    Conexao->SetIOHandler(SSLIOHandlerSocket1);
    Conexao->HandleRedirects = true;
  } else if (Conexao->ProxyParams().ProxyOverTls) {
    // Plain http still needs TLS, to the proxy.
    Conexao->SetIOHandler(SSLIOHandlerSocket1);
    Conexao->HandleRedirects = false;
  } else {
    Conexao->SetIOHandler(PlainIOHandler);
    Conexao->HandleRedirects = false;
  }

  if (fields.ItemIndex == 0) {
    Conexao->GetToStream(GetUrl(url), sink);
  } else {
    Conexao->PostFormToStream(url, &form_fields, sink);
  }
  const TTlsPeerReport& peer = SSLIOHandlerSocket1->PeerReport();
  if (https && peer.Completed && peer.TrustedThroughAddedFile) tls_note_ = peer.Inspection;
}

}  // namespace proxytest
