#include "app/catalogue.h"

#include <gtest/gtest.h>

namespace proxytest {
namespace {

constexpr const char* kPo = R"po(msgid ""
msgstr ""
"Language: pt_BR\n"

# a comment
#, qt-format
msgid ""
"Socket Error # %1\r\n"
"%2"
msgstr ""
"Erro de socket nº %1\r\n"
"%2"

msgid "Connection refused."
msgstr "Conexão recusada."

msgctxt "button"
msgid "Open"
msgstr "Abrir"

msgid "Open"
msgstr "Aberto"

msgid "Say \"hi\"\tnow\\"
msgstr "Diga \"oi\"\tagora\\"

#, fuzzy
msgid "Half done"
msgstr "Meio feito"

msgid "Not yet"
msgstr ""

#, qt-format
msgid "Move %1 on %2"
msgstr "%2: mova %1"

#, qt-format
msgid "TCP connect to %1"
msgstr "conexão TCP com %1"

#, qt-format
msgid "%1 (%2)"
msgstr "%1 [%2]"

#, qt-format
msgid "Read Timeout (%1)"
msgstr "Tempo esgotado (%1)"

#, qt-format
msgid "%1 needs a value"
msgstr "%1 precisa de um valor"

#, qt-format
msgid "%1: %2 is missing"
msgstr "%1: falta %2"

#, qt-format
msgid "%1 bytes"
msgstr "%1 octetos"
)po";

TEST(CatalogueTest, ReadsEntriesWithContextsEscapesAndContinuations) {
  const TCatalogue catalogue = TCatalogue::FromPo(kPo);
  ASSERT_NE(catalogue.Find("Socket Error # %1\r\n%2"), nullptr);
  EXPECT_EQ(*catalogue.Find("Socket Error # %1\r\n%2"), "Erro de socket nº %1\r\n%2");
  EXPECT_EQ(*catalogue.Find("Open", "button"), "Abrir");
  EXPECT_EQ(*catalogue.Find("Open"), "Aberto");
  EXPECT_EQ(*catalogue.Find("Say \"hi\"\tnow\\"), "Diga \"oi\"\tagora\\");
  // Fuzzy and empty translations, the header and unknown texts show the original.
  EXPECT_EQ(catalogue.Find("Half done"), nullptr);
  EXPECT_EQ(catalogue.Find("Not yet"), nullptr);
  EXPECT_EQ(catalogue.Find(""), nullptr);
  EXPECT_EQ(catalogue.Find("Open", "menu"), nullptr);
}

TEST(CatalogueTest, TranslatesWholeMessagesByTheirOriginals) {
  const TCatalogue catalogue = TCatalogue::FromPo(kPo);
  struct {
    std::string text, expected;
  } cases[] = {
      // Values kept, and translated when they are entries themselves.
      {"Socket Error # 10061\r\nConnection refused.",
       "Erro de socket nº 10061\r\nConexão recusada."},
      {"Socket Error # 10060\r\nSomething new.", "Erro de socket nº 10060\r\nSomething new."},
      {"TCP connect to 127.0.0.1:3128", "conexão TCP com 127.0.0.1:3128"},
      // Placeholders reordered; the first " on " after the first value ends it.
      {"Move 3 on 5 on 7", "5 on 7: mova 3"},
      // The original that fits with more of its own text wins.
      {"TCP connect to a (b)", "conexão TCP com a (b)"},
      // One that starts with a value would take any sentence apart, unless two fixed words
      // follow the value.
      {"x (y)", "x (y)"},
      {"read 5 bytes", "read 5 bytes"},
      {"--proxy needs a value", "--proxy precisa de um valor"},
      {"C:\\p t\\a.ini: proxy is missing", "C:\\p t\\a.ini: falta proxy"},
      {"needs a value", "needs a value"},
      {"--proxy needs a value, really", "--proxy needs a value, really"},
      // Both fit; the fuller wins, and its value is a message of its own.
      {"Move 3 on 5 needs a value", "5: mova 3 precisa de um valor"},
      // A value that is a message of its own, starting with its original's text.
      {"Read Timeout (TCP connect to h:1)", "Tempo esgotado (conexão TCP com h:1)"},
      {"Read Timeout (x (y))", "Tempo esgotado (x (y))"},
      // No value, no fit: as it came.
      {"Socket Error # \r\n", "Socket Error # \r\n"},
      {"Connection refused", "Connection refused"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogue.Message(c.text), c.expected) << c.text;
}

TEST(CatalogueTest, LocaleNamesChooseTheLanguage) {
  struct {
    const char* locale;
    TLanguage expected;
  } cases[] = {
      {"pt_BR.UTF-8", lgPortuguese},
      {"pt_BR", lgPortuguese},
      {"pt", lgPortuguese},
      {"pt-BR", lgPortuguese},
      {"pt_PT@euro", lgPortuguese},
      {"C", lgEnglish},
      {"POSIX", lgEnglish},
      {"", lgEnglish},
      {"en_US.UTF-8", lgEnglish},
      {"de_DE", lgEnglish},
      {"ptx", lgEnglish},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LanguageOfLocale(c.locale), c.expected) << c.locale;
}

TEST(CatalogueTest, TheShippedCatalogueAnswersInTheProcessLanguage) {
  const std::string refused = "Socket Error # 10061\r\nConnection refused.";
  EXPECT_EQ(Language(), lgEnglish);  // until a front end chooses the user's
  EXPECT_EQ(TrMessage(refused), refused);
  EXPECT_EQ(Tr("cancelled"), "cancelled");
  EXPECT_EQ(TrArgs("TCP connect to %1", {"127.0.0.1:9"}), "TCP connect to 127.0.0.1:9");

  TLanguageScope portuguese(lgPortuguese);
  EXPECT_EQ(TrMessage(refused), "Erro de socket nº 10061\r\nConexão recusada.");
  EXPECT_EQ(Tr("cancelled"), "cancelado");
  EXPECT_EQ(TrArgs("TCP connect to %1", {"127.0.0.1:9"}), "conexão TCP com 127.0.0.1:9");
  // Messages made elsewhere, their values kept: a time-out naming its step, a refused login.
  struct {
    const char* message;
    const char* shown;
  } messages[] = {
      {"Read Timeout (TLS handshake with 127.0.0.1:8443)",
       "Tempo de leitura esgotado (negocia\xC3\xA7\xC3\xA3o TLS com 127.0.0.1:8443)"},
      {"The proxy refused the credentials of user \"vek\" (Basic).",
       "O proxy recusou as credenciais do usu\xC3\xA1rio \"vek\" (Basic)."},
      {"'abc' is not a valid integer value",
       "'abc' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro v\xC3\xA1lido"},
  };
  for (const auto& m : messages)
    EXPECT_EQ(TrMessage(m.message), m.shown) << m.message;
  // A text the catalogue lacks stays English.
  EXPECT_EQ(Tr("No such text, surely"), "No such text, surely");
  EXPECT_EQ(TrArgs("No %1 here", {"x"}), "No x here");
}

// One message of each layer a person meets in the error box, the CLI's error line, the status
// line or the diagnosis, in Portuguese with its values kept; nested messages are translated
// inside out (a certificate's refusal inside the TLS error).
TEST(CatalogueTest, EachLayersMessagesReadInPortuguese) {
  const TLanguageScope portuguese(lgPortuguese);
  struct {
    const char* layer;
    const char* message;
    const char* shown;
  } rows[] = {
      {"tls",
       "Error connecting with SSL. Certificate refused: self-signed certificate "
       "(certificate \"CN=svc\", issued by \"CN=svc\").",
       "Erro ao conectar com SSL. Certificado recusado: certificado autoassinado (certificado "
       "\"CN=svc\", emitido por \"CN=svc\")."},
      {"tls handshake", "The server closed the connection during the handshake (unexpected eof).",
       "O servidor fechou a conexão durante a negociação (unexpected eof)."},
      {"socks", "Connection not allowed by ruleset.", "Conexão não permitida pelas regras."},
      {"socks version", "The server's reply is not SOCKS 5 (version byte 72 'H', expected 5).",
       "A resposta do servidor não é SOCKS 5 (byte de versão 72 'H', esperado 5)."},
      {"uri", "Port 70000 is outside 1 to 65535",
       "A porta 70000 está fora do intervalo de 1 a 65535"},
      {"http", "Bad reply: Content-Length \"x1\" is not a length",
       "Resposta inválida: Content-Length \"x1\" não é um tamanho"},
      {"pac",
       "PAC: cannot fetch http://127.0.0.1:9/p.pac: Socket Error # 111\r\nConnection refused.",
       "PAC: não foi possível obter http://127.0.0.1:9/p.pac: Erro de socket nº 111\r\nConexão "
       "recusada."},
      {"auto source",
       "proxy auto: no source: nothing names a proxy, so the service is reached "
       "directly",
       "proxy auto: nenhuma origem: nada indica um proxy, então o serviço é acessado diretamente"},
      {"auto reason", "proxy auto: environment variable https_proxy: it applies to https URLs",
       "proxy auto: vari\xC3\xA1vel de ambiente https_proxy: vale para URLs https"},
      {"diagnosis cause", "the proxy refuses CONNECT to port 8443 (403 Forbidden): a port rule",
       "o proxy recusa CONNECT para a porta 8443 (403 Forbidden): uma regra de porta"},
      {"diagnosis fix",
       "use it as a SOCKS proxy (--socks5 127.0.0.1:1080), or give the HTTP "
       "proxy's port",
       "use-o como proxy SOCKS (--socks5 127.0.0.1:1080) ou informe a porta do proxy HTTP"},
      // The fuller original wins over a looser one that fits too ("the service answered %1").
      {"diagnosis direct", "the service answered 200 OK (57 bytes) without the proxy",
       "o servi\xC3\xA7o respondeu 200 OK (57 bytes) sem o proxy"},
      {"cli usage", "--proxy [::1 opens \"[\" without closing it",
       "--proxy [::1 abre \"[\" sem fech\xC3\xA1-lo"},
      {"cli prompt", "Password for vek at 127.0.0.1:3128: ", "Senha de vek em 127.0.0.1:3128: "},
      // Messages that start with a value.
      {"cli value", "--timeout needs a value", "--timeout precisa de um valor"},
      {"cli flag", "--verbose takes no value", "--verbose n\xC3\xA3o aceita valor"},
      {"batch", "/tmp/runs.txt: cannot be read", "/tmp/runs.txt: n\xC3\xA3o pode ser lido"},
      {"settings", "C:\\Users\\vek\\settings.ini:4: unknown key \"prxy\" (did you mean \"proxy\"?)",
       "C:\\Users\\vek\\settings.ini:4: chave desconhecida \"prxy\" (voc\xC3\xAA quis dizer "
       "\"proxy\"?)"},
      {"settings line", "/etc/s.ini:2: the line is not key=value",
       "/etc/s.ini:2: a linha n\xC3\xA3o \xC3\xA9 chave=valor"},
      {"diagnosis resolve", "svc.test resolved to 1 address",
       "svc.test foi resolvido para 1 endere\xC3\xA7o"},
      {"diagnosis gateway", "502 is a gateway's answer (RFC 9110 section 15.6.3)",
       "502 \xC3\xA9 a resposta de um gateway (RFC 9110, se\xC3\xA7\xC3\xA3o 15.6.3)"},
      {"pac fallback",
       "http://127.0.0.1:9/p.pac cannot be used (cannot fetch http://127.0.0.1:9/p.pac: Socket "
       "Error # 111\r\nConnection refused.), so the service is reached directly, as browsers do",
       "http://127.0.0.1:9/p.pac n\xC3\xA3o pode ser usado (n\xC3\xA3o foi poss\xC3\xADvel obter "
       "http://127.0.0.1:9/p.pac: Erro de socket n\xC2\xBA 111\r\nConex\xC3\xA3o recusada.), "
       "ent\xC3\xA3o o servi\xC3\xA7o \xC3\xA9 acessado diretamente, como fazem os navegadores"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(TrMessage(row.message), row.shown) << row.layer;
}

TEST(CatalogueTest, FillsPlaceholdersItHasValuesFor) {
  EXPECT_EQ(FillPlaceholders("%2 s de %1 s", {"20", "2"}), "2 s de 20 s");
  EXPECT_EQ(FillPlaceholders("%1 and %3, 100%", {"a"}), "a and %3, 100%");
}

}  // namespace
}  // namespace proxytest
