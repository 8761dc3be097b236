#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/failed_step.h"
#include "tls/certificate_info.h"

namespace proxytest {

class THTTP;
class TSecretMask;

// What a window's error box holds for a failed click, as UTF-8; the window adds its own title
// (the application's) and icon. Text is the failure's message ending in a full stop with the
// step and peer after it, as the command line's error line has them; Details stay hidden until
// the user asks: for an error reply its status line, header lines and the proxy's or server's
// page, for a refused TLS handshake the certificate chain. Step is that step and peer as data.
//
// Under the message the box gives Fix, one line of what to do in the window's terms
// (app/fix_advice), and a "Diagnosticar" button that runs the diagnosis for the same fields
// (TForm1Model::DiagnosisRequest). A refused TLS handshake offers "Salvar cadeia…" (ChainPem),
// and for an issuer nobody here trusts that the peer presented itself, "Confiar nesta CA"
// (OfferedCa, TForm1Model::TrustOfferedCa).
struct TErrorBoxContent {
  std::string Text;
  std::string Details;
  std::optional<TFailedStep> Step;
  std::string Fix = {};
  // The chain the peer presented, as PEM, its own certificate first; empty when none was.
  std::string ChainPem = {};
  std::optional<TCertificateInfo> OfferedCa = std::nullopt;
};

// The captions of the box's own buttons.
inline constexpr const char* kDiagnoseBoxCaption = "Diagnosticar";
inline constexpr const char* kSaveChainCaption = "Salvar cadeia\xE2\x80\xA6";
inline constexpr const char* kTrustCaCaption = "Confiar nesta CA";
// "Salvar cadeia…": the file dialog's title and first name, and what a failed save says (an
// English original of the catalogue, %1 the file).
inline constexpr const char* kSaveChainTitle = "Salvar cadeia";
inline constexpr const char* kSaveChainFileName = "cadeia.pem";
inline constexpr const char* kSaveChainFailure = "Could not write %1";

// The box for a failure; `client` (may be none) supplies the error reply's header lines. Text
// and details go through `secrets` (may be none): a server may echo a secret in its status
// line, a header or its error page.
TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client,
                             const TSecretMask* secrets = nullptr,
                             const std::optional<TFailedStep>& step = std::nullopt);

// What copying the box gives: the text, then the details after an empty line when there are any.
std::string ErrorBoxCopyText(const TErrorBoxContent& content);

}  // namespace proxytest
