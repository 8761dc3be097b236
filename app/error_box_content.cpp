#include "app/error_box_content.h"

#include "app/error_report.h"
#include "app/reply_text.h"
#include "app/secret_mask.h"
#include "tls/peer_report.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

// Masked before decoding: the secrets are matched as the bytes the server sent. Read as the
// memo reads a reply body: by the charset content_type declares, else by the guess.
std::string FromBytes(const std::string& bytes, const TSecretMask* secrets,
                      std::string_view content_type = {}) {
  return ReplyTextAsUtf8(secrets != nullptr ? secrets->Apply(bytes) : bytes, content_type);
}

// What a refused handshake offers: its chain, and the CA to trust when the refusal is of an
// issuer nobody here trusts and the peer presented that issuer itself (a self-issued end of the
// chain; the issuer of a chain without its root cannot be offered, it is not known here).
void NoteRefusedChain(std::exception_ptr failure, TErrorBoxContent& content) {
  try {
    std::rethrow_exception(failure);
  } catch (const EOSSLConnectError& refused) {
    if (!refused.Report || refused.Report->Chain.empty()) return;
    const TTlsPeerReport& report = *refused.Report;
    content.ChainPem = ChainPem(report.Chain);
    const TCertificateInfo& top = report.Chain.back();
    if (refused.Reason == trCertificate && IsUntrustedIssuerError(report.VerifyError) &&
        top.Subject == top.Issuer && !top.Pem.empty())
      content.OfferedCa = top;
  } catch (...) {
  }
}

}  // namespace

TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client, const TSecretMask* secrets,
                             const std::optional<TFailedStep>& step) {
  TErrorBoxContent content;
  content.Text = FromBytes(ErrorTextAt(failure, step), secrets);
  const TErrorDetails details = ErrorDetails(failure, client);
  // The head is the client's and the server's header text; only the body has a charset.
  content.Details =
      FromBytes(details.Head, secrets) + FromBytes(details.Body, secrets, details.ContentType);
  content.Step = step;
  NoteRefusedChain(failure, content);
  return content;
}

std::string ErrorBoxCopyText(const TErrorBoxContent& content) {
  if (content.Details.empty()) return content.Text;
  return content.Text + "\n\n" + content.Details;
}

}  // namespace proxytest
