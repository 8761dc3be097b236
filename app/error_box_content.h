#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/failed_step.h"

namespace proxytest {

class THTTP;
class TSecretMask;

// What a window's error box holds for a failed click, as UTF-8; the window adds its own title
// (the application's) and icon. Text is the failure's message ending in a full stop with the
// step and peer after it, as the command line's error line has them; Details stay hidden until
// the user asks: for an error reply its status line, header lines and the proxy's or server's
// page, for a refused TLS handshake the certificate chain. Step is that step and peer as data.
struct TErrorBoxContent {
  std::string Text;
  std::string Details;
  std::optional<TFailedStep> Step;
};

// The box for a failure; `client` (may be none) supplies the error reply's header lines. Text
// and details go through `secrets` (may be none): a server may echo a secret in its status
// line, a header or its error page.
TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client,
                             const TSecretMask* secrets = nullptr,
                             const std::optional<TFailedStep>& step = std::nullopt);

// What copying the box gives: the text, then the details after an empty line when there are any.
std::string ErrorBoxCopyText(const TErrorBoxContent& content);

}  // namespace proxytest
