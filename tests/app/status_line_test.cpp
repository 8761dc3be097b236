// The status line's texts, by step, limit and reply; the form model's use of them is tested with
// the model (form1_model_test.cpp).
#include "app/status_line.h"

#include <gtest/gtest.h>

#include "app/catalogue.h"

namespace proxytest {
namespace {

// The elapsed time is cut to whole seconds, so 2400 ms shows as 2 s and 999 ms as 0 s, while the
// limit keeps a fraction: 1500 ms gives 1.5 s, or 1,5 s in Portuguese. Elapsed time past the limit
// is shown as it is, 31 s of 30 s.
TEST(StatusLine, BusyTextNamesTheStepItsPeerAndTheTimeAgainstTheLimit) {
  struct TRow {
    TLanguage language;
    TPhase phase;
    int64_t elapsed_ms;
    int32_t limit_ms;
    const char* shown;
  };
  const TRow rows[] = {
      {lgEnglish, phTcpConnect, 2400, 20000,
       "Connecting to proxy.example:3128\xE2\x80\xA6 2 s of 20 s"},
      {lgEnglish, phConnect, 0, 1500,
       "Opening the tunnel through proxy.example:3128\xE2\x80\xA6 0 s of 1.5 s"},
      {lgEnglish, phTlsHandshake, 5000, 0,
       "Negotiating TLS with proxy.example:3128\xE2\x80\xA6 5 s"},
      {lgPortuguese, phTcpConnect, 2400, 20000,
       "Conectando a proxy.example:3128\xE2\x80\xA6 2 s de 20 s"},
      {lgPortuguese, phResolve, 999, 20000,
       "Resolvendo proxy.example:3128\xE2\x80\xA6 0 s de 20 s"},
      {lgPortuguese, phFirstByte, 31000, 30000,
       "Aguardando a resposta de proxy.example:3128\xE2\x80\xA6 31 s de 30 s"},
      {lgPortuguese, phConnect, 0, 1500,
       "Abrindo o t\xC3\xBAnel por proxy.example:3128\xE2\x80\xA6 0 s de 1,5 s"},
      // No limit: the time alone.
      {lgPortuguese, phTlsHandshake, 5000, 0,
       "Negociando TLS com proxy.example:3128\xE2\x80\xA6 5 s"},
  };
  for (const TRow& row : rows) {
    // BusyStatusText takes no language argument; it follows the one this object sets, so the
    // object has to outlive the call below.
    const TLanguageScope language(row.language);
    EXPECT_EQ(BusyStatusText(row.phase, "proxy.example:3128", row.elapsed_ms, row.limit_ms),
              row.shown);
  }
}

// Times under a second stay in milliseconds; longer ones get one rounded decimal, so 2450 ms
// becomes 2.5 s. An empty proxy reads as direct, and an empty login drops the parentheses.
TEST(StatusLine, ReplyTextGivesStatusTimeSizeRouteAndLogin) {
  EXPECT_EQ(ReplyStatusText({"200 OK", 143, 57, "proxy.example:3128", "Basic"}),
            "200 OK \xC2\xB7 143 ms \xC2\xB7 57 bytes \xC2\xB7 via proxy.example:3128 (Basic)");
  EXPECT_EQ(ReplyStatusText({"200 OK", 2450, 1, "proxy.example:3128", ""}),
            "200 OK \xC2\xB7 2.5 s \xC2\xB7 1 byte \xC2\xB7 via proxy.example:3128");
  EXPECT_EQ(ReplyStatusText({"204 No Content", 3, 0, "", ""}),
            "204 No Content \xC2\xB7 3 ms \xC2\xB7 0 bytes \xC2\xB7 direct");
  EXPECT_EQ(FailedStatusText(phTcpConnect, "p:1", 2400), "Failed after 2.4 s: Connecting to p:1");
  EXPECT_EQ(CancelledStatusText(80), "Cancelled after 80 ms");

  // Holds until the test ends, so the English expectations have to stand above it.
  const TLanguageScope portuguese(lgPortuguese);
  EXPECT_EQ(ReplyStatusText({"200 OK", 2450, 1, "proxy.example:3128", ""}),
            "200 OK \xC2\xB7 2,5 s \xC2\xB7 1 byte \xC2\xB7 via proxy.example:3128");
  EXPECT_EQ(ReplyStatusText({"204 No Content", 3, 0, "", ""}),
            "204 No Content \xC2\xB7 3 ms \xC2\xB7 0 bytes \xC2\xB7 direto");
  EXPECT_EQ(FailedStatusText(phTcpConnect, "p:1", 2400),
            "Falhou ap\xC3\xB3s 2,4 s: Conectando a p:1");
  // With no step known, the colon and the step's text are both left out.
  EXPECT_EQ(FailedStatusText(std::nullopt, "", 5), "Falhou ap\xC3\xB3s 5 ms");
  EXPECT_EQ(CancelledStatusText(80), "Cancelado ap\xC3\xB3s 80 ms");
}

TEST(StatusLine, StepLimitsAreTheConnectsThenTheReads) {
  // The two limits differ so that a step given the wrong one fails its check.
  TSettings settings;
  settings.ConnectTimeout = 20000;
  settings.ReadTimeout = 30000;
  for (TPhase phase : {phResolve, phTcpConnect, phSocksHandshake})
    EXPECT_EQ(StepLimitMs(phase, settings), 20000) << phase;
  // The proxy login, CONNECT and the TLS handshake come before the request, yet they fall under
  // the read limit; the SOCKS handshake above counts as connecting.
  for (TPhase phase : {phProxyAuth, phConnect, phTlsHandshake, phRequestWrite, phFirstByte, phBody})
    EXPECT_EQ(StepLimitMs(phase, settings), 30000) << phase;
}

}  // namespace
}  // namespace proxytest
