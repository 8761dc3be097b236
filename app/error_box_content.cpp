#include "app/error_box_content.h"

#include "app/error_report.h"
#include "app/reply_text.h"
#include "app/secret_mask.h"

namespace proxytest {

namespace {

// Masked before decoding: the secrets are matched as the bytes the server sent. Read as the
// memo reads a reply body: by the charset content_type declares, else by the guess.
std::string FromBytes(const std::string& bytes, const TSecretMask* secrets,
                      std::string_view content_type = {}) {
  return ReplyTextAsUtf8(secrets != nullptr ? secrets->Apply(bytes) : bytes, content_type);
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
  return content;
}

std::string ErrorBoxCopyText(const TErrorBoxContent& content) {
  if (content.Details.empty()) return content.Text;
  return content.Text + "\n\n" + content.Details;
}

}  // namespace proxytest
