// The diagnose run: its checks against scripted peers on loopback, and its reports.
#include "diagnosis/diagnosis_run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "cli/cli_options.h"
#include "diagnosis/diagnosis_batch.h"
#include "diagnosis/diagnosis_report.h"
#include "socket/socks_info.h"
#include "stack/socket_error.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

using test::ScriptedServer;

// Placed both in the settings and in SampleRun's URL, so a report that shows the access token
// anywhere contains exactly this text and a plain search finds it.
constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPassword = "s3cr3t-pw";

// The default proxy password is the same one RequestFor puts in its fields, so a run holds a
// single password to look for, whichever place it is taken from.
TSettings Settings() {
  TSettings settings;
  settings.AccessToken = kToken;
  settings.DefaultProxyPassword = kPassword;
  return settings;
}

// The port goes in as text, because that is how the request carries it; a test can therefore
// overwrite it with something that is no number. ProxySource is left alone and set by the one test
// that reads it.
TDiagnosisRequest RequestFor(const std::string& url, int port) {
  TDiagnosisRequest request;
  request.Fields.Url = url;
  request.Fields.ProxyServer = "127.0.0.1";
  request.Fields.ProxyPort = std::to_string(port);
  request.Fields.ProxyUser = "vek";
  request.Fields.ProxyPassword = kPassword;
  request.TimeoutMs = 500;
  return request;
}

// The run object is a temporary that is gone when this returns; only the TDiagnosis survives, by
// value. Keep it in a named local before taking references into its checks.
TDiagnosis Diagnose(const TDiagnosisRequest& request) {
  return TDiagnosisRun(Settings(), request).Run();
}

// Returns a reference into run.Checks, so it is valid only while that run lives. If a step were
// recorded twice, the first one would be found.
const TCheckResult& CheckOf(const TDiagnosis& run, TDiagnosisStep step) {
  for (const TCheckResult& check : run.Checks)
    if (check.Step == step) return check;
  // There is no result to refer to here, so a missing check has to throw; GoogleTest reports the
  // exception as a failure of the running test, and the step's id in the message tells which check
  // was absent.
  throw std::runtime_error(std::string("no check ") + StepId(step));
}

// Peers that stop the route early: each row ends the run at one hop with its own cause, and
// every check after it is skipped.
struct TEarlyStop {
  const char* name;
  // A std::string and not a C string, because the TLS row has a zero byte in the middle.
  std::string reply;  // what the peer sends after the probe's head; "" = nothing
  TDiagnosisStep failing;
  const char* cause;
};

TEST(DiagnosisRunTest, EachPeerStopsTheRouteAtItsHop) {
  // The binary rows give their length explicitly: built without the 10, the TLS reply would end at
  // its zero byte, after 3 bytes. The 10 is five leading bytes plus "hello". The cause column is a
  // fragment searched for in the failure's cause, not the whole sentence.
  const std::vector<TEarlyStop> rows = {
      {"closing", "", dsSpeaksHttp, "accepted the connection and closed it without a word"},
      {"tls", std::string("\x16\x03\x01\x00\x05hello", 10), dsSpeaksHttp,
       "answered with TLS, not HTTP"},
      {"socks", std::string("\x05\xff", 2), dsSpeaksHttp, "answered like a SOCKS server"},
      {"other", "SSH-2.0-OpenSSH_9.2\r\n", dsSpeaksHttp, "does not speak HTTP"},
  };
  for (const TEarlyStop& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    // The peer waits for the blank line that ends the probe's head before it answers, so the reply
    // comes after the request and not ahead of it. With the empty reply of the first row, what is
    // left is a plain close.
    server.DefaultScript().ExpectUntil("\r\n\r\n").Send(row.reply).Close();
    TDiagnosis run = Diagnose(RequestFor("http://127.0.0.1:9/licenca.php", server.Port()));
    const TCheckResult* failure = run.FirstFailure();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->Step, row.failing);
    EXPECT_NE(failure->Cause.find(row.cause), std::string::npos) << failure->Cause;
    EXPECT_FALSE(failure->Fix.empty());
    // Relies on the enumerators standing in the order the route is walked. The direct route is
    // left out of the range: it does not pass through the proxy, so a failed hop there says
    // nothing about it.
    for (int step = row.failing + 1; step < dsDirectRoute; ++step)
      EXPECT_EQ(CheckOf(run, static_cast<TDiagnosisStep>(step)).Outcome, coSkipped);
    // The hop's title is written out here and not taken from the row, so a new row that fails at
    // another step needs this expectation changed too.
    EXPECT_NE(run.Verdict().find("not reachable: The proxy speaks HTTP"), std::string::npos)
        << run.Verdict();
  }
}

// The refusing port object has to stay alive until the run is over, since it is what keeps the
// port refusing. The address still resolves, so the failure must fall on the connect and not on
// the step before it.
TEST(DiagnosisRunTest, NothingListeningIsARefusedConnect) {
  const test::RefusingPort refusing;
  const int port = refusing.Port();
  TDiagnosis run = Diagnose(RequestFor("http://127.0.0.1:9/", port));
  EXPECT_EQ(CheckOf(run, dsResolve).Outcome, coOk);
  const TCheckResult& connect = CheckOf(run, dsTcpConnect);
  EXPECT_EQ(connect.Outcome, coFailed);
  EXPECT_NE(connect.Cause.find("was refused"), std::string::npos) << connect.Cause;
  EXPECT_EQ(CheckOf(run, dsSpeaksHttp).Outcome, coSkipped);
}

// The source is named as its owner gives it, article and all ("the window's fields"), and reads
// as one phrase in either language.
TEST(DiagnosisRunTest, TheSourceCheckSaysWhereTheProxyCameFrom) {
  const test::RefusingPort refusing;
  TDiagnosisRequest request = RequestFor("http://127.0.0.1:9/", refusing.Port());
  request.ProxySource = "the window's fields";
  // Copied on purpose: CheckOf's reference points into the temporary that Diagnose returns, which
  // is destroyed at the end of this statement.
  const TCheckResult source = CheckOf(Diagnose(request), dsProxySource);
  const std::string proxy = "127.0.0.1:" + std::to_string(refusing.Port());
  EXPECT_EQ(source.Cause, "the proxy " + proxy + " came from the window's fields");
  // The language changes only after the run, whose cause was just checked in English. The
  // Portuguese below therefore comes from translating the stored cause when the text is written,
  // the source's name included.
  const TLanguageScope portuguese(lgPortuguese);
  const std::string shown = DiagnosisCheckText(source, TReportSecrets());
  EXPECT_NE(shown.find(": o proxy " + proxy + " veio de: os campos da janela\n"), std::string::npos)
      << shown;
}

// "31a8" starts with digits, so a reader that stops at the first wrong character would take it for
// port 31. The whole text has to be a number, and the run must end before it resolves a name. The
// port 1 given to RequestFor is overwritten at once.
TEST(DiagnosisRunTest, APortTextThatIsNoNumberStopsAtTheSource) {
  TDiagnosisRequest request = RequestFor("http://127.0.0.1:9/", 1);
  request.Fields.ProxyPort = "31a8";
  TDiagnosis run = Diagnose(request);
  EXPECT_EQ(CheckOf(run, dsProxySource).Outcome, coFailed);
  EXPECT_EQ(CheckOf(run, dsResolve).Outcome, coSkipped);
}

// A 407 counts as success for this check, since a proxy that asks for a login does speak HTTP. The
// schemes come in three separate headers and must be joined in their order, with parameters such
// as the realm dropped.
TEST(DiagnosisRunTest, AProxyAskingForALoginNamesEveryScheme) {
  ScriptedServer server;
  server.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 407 Proxy Authentication Required\r\n"
          "Proxy-Authenticate: Negotiate\r\n"
          "Proxy-Authenticate: NTLM\r\n"
          "Proxy-Authenticate: Basic realm=\"corp\"\r\n"
          "Content-Length: 0\r\n\r\n")
      .Close();
  // An https address makes the probe a CONNECT to the target's host and port, which the peer is
  // then asked to confirm. It is looked for on connection 1 because the TCP check has already used
  // connection 0.
  TDiagnosis run = Diagnose(RequestFor("https://127.0.0.1:8443/licenca.php", server.Port()));
  const TCheckResult& http = CheckOf(run, dsSpeaksHttp);
  EXPECT_EQ(http.Outcome, coOk) << http.Cause;
  ASSERT_TRUE(server.WaitReceivedContains(1, "CONNECT 127.0.0.1:8443 HTTP/1.1\r\n"));
  bool named = false;
  for (const auto& [name, value] : http.Facts)
    if (name == "asks for" && value == "Negotiate, NTLM, Basic") named = true;
  EXPECT_TRUE(named);
}

// Reports: the JSON follows its schema, and no secret of the run appears in either form.
TDiagnosis SampleRun() {
  // Filled in by hand, without a network, so that secrets sit in different places: the token in
  // the URL, the password in the cause, and credentials inside header lines among the facts.
  TDiagnosis run;
  run.Url = std::string("http://127.0.0.1:9/x.php?autenticacao=") + kToken;
  run.ProxyServer = "127.0.0.1";
  run.ProxyPort = "3128";
  run.ProxyUser = "vek";
  TCheckResult check;
  check.Step = dsAuthentication;
  check.Outcome = coFailed;
  check.Milliseconds = 12.5;
  check.Cause = std::string("the password ") + kPassword + " was refused";
  check.Fix = "check the password";
  // Neither this value nor the cookie below is registered in Secrets(), so both can only be masked
  // by recognising the header they stand in.
  check.AddFact("request", "Proxy-Authorization: NTLM TlRMTVNTUAABAAAAB4IIog==");
  // The line end, the quotes, the control byte and the lone byte that is not valid UTF-8 are there
  // for the JSON writer: TheJsonFollowsItsSchema has Python parse the result, which fails if one
  // of them is written raw.
  check.AddFact("reply", "Set-Cookie: session=abc\nVia: 1.1 squid \"quoted\" \x01\xe9");
  run.Checks.push_back(check);
  return run;
}

TReportSecrets Secrets() {
  TReportSecrets secrets;
  secrets.Add(kPassword);
  secrets.Add(kToken);
  return secrets;
}

TEST(DiagnosisReportTest, NoSecretReachesEitherReport) {
  std::vector<TDiagnosis> runs = {SampleRun()};
  // The time is passed in, so the JSON depends on nothing but its arguments.
  for (const std::string& report :
       {DiagnosisJson(runs, Secrets(), "2026-12-18T21:30:00Z"), DiagnosisText(runs, Secrets())}) {
    EXPECT_EQ(report.find(kPassword), std::string::npos) << report;
    EXPECT_EQ(report.find(kToken), std::string::npos) << report;
    EXPECT_EQ(report.find("TlRMTVNTUAAB"), std::string::npos) << report;
    EXPECT_EQ(report.find("session=abc"), std::string::npos) << report;
    // The header's name must survive with only its value masked, so the reader still sees that
    // credentials were sent.
    EXPECT_NE(report.find("Proxy-Authorization: ****"), std::string::npos) << report;
  }
  EXPECT_NE(DiagnosisText(runs, Secrets()).find("verdict: not reachable: Proxy authentication"),
            std::string::npos);
  // A short secret masks itself where it stands alone, never letters of other words.
  TReportSecrets short_secret;
  // In the sample the "x" inside "proxy" stays, while the lone "x" and the one before the colon
  // are masked: a colon ends a word.
  short_secret.Add("x");
  EXPECT_EQ(short_secret.Mask("the proxy x said x:y"), "the proxy **** said ****:y");
}

// In Portuguese the text reads so, hop titles, facts' names and verdict included, its secrets
// still masked; the JSON keeps its English keys and values.
TEST(DiagnosisReportTest, TheTextSpeaksTheLanguageAndTheJsonStaysEnglish) {
  std::vector<TDiagnosis> runs = {SampleRun()};
  // Taken before the language changes and with the same fixed time as the second call, so the two
  // can be compared byte for byte.
  const std::string english_json = DiagnosisJson(runs, Secrets(), "2026-12-18T21:30:00Z");
  const TLanguageScope portuguese(lgPortuguese);
  EXPECT_EQ(DiagnosisJson(runs, Secrets(), "2026-12-18T21:30:00Z"), english_json);
  const std::string text = DiagnosisText(runs, Secrets());
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_TRUE(
      text.starts_with("Diagn\xC3\xB3stico de http://127.0.0.1:9/x.php?autenticacao=**** "
                       "atrav\xC3\xA9s de 127.0.0.1:3128 (usu\xC3\xA1rio vek)\n"))
      << text;
  EXPECT_NE(text.find("\n[falhou]  Autentica\xC3\xA7\xC3\xA3o no proxy (12.5 ms): "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n          resposta: "), std::string::npos) << text;
  // The cause is free text with no entry in the catalogue, so it stays in English inside the
  // translated verdict, its password still masked.
  EXPECT_NE(text.find("\nveredito: inalcan\xC3\xA7\xC3\xA1vel: Autentica\xC3\xA7\xC3\xA3o no "
                      "proxy: the password **** was refused\n"),
            std::string::npos)
      << text;
}

// The fixed texts of the code's tables (socket errors, SOCKS replies, the diagnosis's steps) each
// have a Portuguese translation: one added to a table without one shows.
TEST(DiagnosisReportTest, EveryTableTextHasATranslation) {
  std::vector<std::string> texts;
  // Codes without an entry give an empty text and are passed over, so the loop needs no list of
  // the codes in use.
  for (int32_t code = 10000; code <= 11010; ++code) {
    const std::string text = SocketErrorTableText(code);
    if (!text.empty()) texts.push_back(text);
  }
  // Each error is copied into the list as a plain ESocksError, which cuts off its derived part;
  // what() still gives the right text only as long as the base class holds it.
  for (const ESocksError& error : std::initializer_list<ESocksError>{
           ESocksRequestFailed(), ESocksRequestServerFailed(), ESocksRequestIdentFailed(),
           ESocksUnknownError(), ESocksServerRespondError(), ESocksAuthMethodError(),
           ESocksAuthError(), ESocksServerGeneralError(), ESocksServerPermissionError(),
           ESocksServerNetUnreachableError(), ESocksServerHostUnreachableError(),
           ESocksServerConnectionRefusedError(), ESocksServerTTLExpiredError(),
           ESocksServerCommandError(), ESocksServerAddressError()})
    texts.push_back(error.what());
  // Walks the steps by number, so they must stay consecutive between these two; a step added
  // outside them would go unchecked.
  for (int step = dsProxySource; step <= dsDirectRoute; ++step)
    texts.push_back(StepTitle(static_cast<TDiagnosisStep>(step)));
  ASSERT_GT(texts.size(), 40u);  // the socket table was read
  const TLanguageScope portuguese(lgPortuguese);
  // A text coming back unchanged is taken as untranslated, so a translation spelt exactly like its
  // English would fail here too.
  for (const std::string& text : texts)
    EXPECT_NE(Tr(text), text) << text;
}

// The batch's table in Portuguese: its words translated, its columns aligned by characters, so
// an accented word ("alcançável") does not push its row's separators out of line.
TEST(DiagnosisReportTest, TheTableKeepsItsColumnsInPortuguese) {
  // The same run with its only check turned to ok, which gives the table one failed row and one
  // reachable one.
  TDiagnosis reachable = SampleRun();
  reachable.Checks.front().Outcome = coOk;
  const TLanguageScope portuguese(lgPortuguese);
  const std::string table = DiagnosisTable({SampleRun(), reachable}, Secrets());
  EXPECT_TRUE(table.starts_with("proxy")) << table;
  EXPECT_NE(table.find("salto que falhou"), std::string::npos) << table;
  EXPECT_NE(table.find(" | alcan\xC3\xA7\xC3\xA1vel "), std::string::npos) << table;
  std::vector<std::vector<size_t>> separators;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::vector<size_t> at;
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 3, " | ") == 0) at.push_back(column);
      // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and add
      // nothing. "alcançável" is 12 bytes but 10 columns, so padding by bytes would shift the next
      // separator by two.
      column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    }
    separators.push_back(at);
  }
  // The header and one line for each of the two runs.
  ASSERT_EQ(separators.size(), 3u) << table;
  EXPECT_EQ(separators[1], separators[0]) << table;
  EXPECT_EQ(separators[2], separators[0]) << table;
}

TEST(DiagnosisReportTest, TheJsonFollowsItsSchema) {
  // The second run is empty, with no checks and blank fields, and has to satisfy the schema as
  // well.
  std::vector<TDiagnosis> runs = {SampleRun(), TDiagnosis{}};
  test::TempDir dir{"proxytest-diagnosis"};
  std::string report = dir.Write("report.json", DiagnosisJson(runs, Secrets(), ReportTimestamp()));
  // Debian's python3 with its python3-jsonschema (scripts/setup installs both).
  test::CommandResult result =
      test::RunCommand({"/usr/bin/python3", "-c",
                        "import json, sys, jsonschema\n"
                        "schema = json.load(open(sys.argv[1]))\n"
                        "jsonschema.Draft202012Validator.check_schema(schema)\n"
                        "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n",
                        PROXYTEST_SOURCE_DIR "/docs/diagnosis-report.schema.json", report});
  // Python ends with a non-zero code when a call raises and nothing catches it, so a broken
  // schema, unreadable JSON and a report that breaks the schema all show here.
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace proxytest

namespace proxytest {
namespace {

TEST(DiagnosisReportTest, TheTimestampIsTheUtcSecondInIsoForm) {
  // The C library's UTC calendar as the yardstick; read again if the second changed meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const std::string stamp = ReportTimestamp();
    // If the second is the same before and after, the stamp was made within it and can be compared
    // exactly; otherwise the attempt proves nothing and is repeated.
    if (std::time(nullptr) != before) continue;
    const std::tm* utc = std::gmtime(&before);  // the test's only caller: no race
    ASSERT_NE(utc, nullptr);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", utc);
    EXPECT_EQ(stamp, expected);
    return;
  }
  FAIL() << "the clock never held still for a second";
}

TEST(DiagnoseOptionsTest, TheDiagnoseOptionsAndTheirConflicts) {
  // Neither this command line nor the batch one below contains --diagnose: each option must switch
  // the diagnosis on by itself.
  TCliOptions direct = ParseCliOptions({"--diagnose-direct", "--report", "r.json"});
  EXPECT_TRUE(direct.Diagnose);
  EXPECT_TRUE(direct.DiagnoseDirect);
  EXPECT_EQ(direct.ReportFile, "r.json");
  TCliOptions batch = ParseCliOptions({"--batch", "list.txt", "--jobs=12"});
  EXPECT_TRUE(batch.Diagnose);
  EXPECT_EQ(batch.Jobs, 12);
  EXPECT_EQ(ParseCliOptions({"--diagnose"}).Jobs, 4);
  // A report option alone has no run to report on, 0 and 65 jobs are out of range, and a diagnosis
  // does not go together with a SOCKS5 proxy.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--report", "r.json"},
                                             {"--report-text", "r.txt"},
                                             {"--batch", "l", "--jobs", "0"},
                                             {"--batch", "l", "--jobs", "65"},
                                             {"--diagnose", "--socks5", "127.0.0.1:1080"}}) {
    EXPECT_THROW(ParseCliOptions(bad), ECliUsageError) << bad[0];
  }
}

// A batch line's proxy is host:port, its port checked; an IPv6 address needs its brackets
// to carry one.
// The workers: one per run at most, as many as asked, and no more than the free descriptors
// keep busy (8 kept for the process, 6 for each run), but always one.
TEST(DiagnosisBatchTest, WorkersAreBoundedByRunsJobsAndFreeDescriptors) {
  // With 60 free descriptors, 60 - 8 leaves 52, and 52 / 6 gives 8 workers; with 1000 there is
  // room for 165, so the 64 jobs decide. With 10 or 0 not even one run fits, yet one worker
  // remains. A count of -1 sets no limit, as the first three rows show.
  const struct Case {
    int jobs;
    size_t runs;
    int64_t free_descriptors;
    size_t workers;
  } cases[] = {
      {4, 10, -1, 4},      {64, 10, -1, 10}, {0, 10, -1, 1},  {64, 400, 60, 8},
      {64, 400, 1000, 64}, {64, 400, 10, 1}, {64, 400, 0, 1}, {3, 400, 60, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchWorkers(c.jobs, c.runs, c.free_descriptors), c.workers)
        << c.jobs << " jobs, " << c.runs << " runs, " << c.free_descriptors << " free";
  }
}

TEST(DiagnosisBatchTest, EachLineNamesAProxyWithItsPort) {
  const struct Good {
    const char* line;
    const char* server;
    const char* port;
    bool over_tls;
    const char* url;
  } good[] = {
      {"127.0.0.1:3128", "127.0.0.1", "3128", false, ""},
      {"http://proxy:8080/ https://svc/", "proxy", "8080", false, "https://svc/"},
      {"proxy:8080/", "proxy", "8080", false, ""},
      {"HTTPS://[::1]:3129", "[::1]", "3129", true, ""},
  };
  for (const Good& g : good) {
    // The comment line in front must be skipped without yielding an entry, hence exactly one. The
    // rows also show that a scheme's case does not matter, that a trailing slash is dropped, and
    // that an IPv6 server keeps its brackets.
    const std::vector<TBatchEntry> entries = ParseBatch(std::string("# a list\n") + g.line, "l");
    ASSERT_EQ(entries.size(), 1u) << g.line;
    EXPECT_EQ(entries[0].ProxyServer, g.server) << g.line;
    EXPECT_EQ(entries[0].ProxyPort, g.port) << g.line;
    EXPECT_EQ(entries[0].ProxyOverTls, g.over_tls) << g.line;
    EXPECT_EQ(entries[0].Url, g.url) << g.line;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"proxy", "l:1: \"proxy\" is not host:port"},
      {"proxy:0", "l:1: \"proxy:0\" is not host:port"},
      {"proxy:+80", "l:1: \"proxy:+80\" is not host:port"},
      {":3128", "l:1: \":3128\" is not host:port"},
      {"::1:3128", "l:1: \"::1:3128\" is not host:port"},
      {"https://[::1:3129", "l:1: \"[::1:3129\" is not host:port"},
      {"socks5://proxy:1080", "l:1: \"socks5://proxy:1080\" is not host:port"},
  };
  for (const auto& [line, message] : bad) {
    try {
      ParseBatch(line, "l");
      // Does not end the test, so the remaining rows are still tried. An exception of another type
      // is not caught below and fails the test.
      ADD_FAILURE() << line << " was accepted";
    } catch (const EDiagnosisBatchError& error) {
      EXPECT_EQ(error.Message(), message);
    }
  }
}

}  // namespace
}  // namespace proxytest
