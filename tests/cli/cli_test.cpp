// proxytest-cli against real servers on loopback: squid with and without Basic authentication
// in front of nginx, plain and https through CONNECT with a test authority.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include "app/catalogue.h"
#include "app/failure_class.h"
#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

using test::NginxServer;
using test::SquidServer;
using test::TempDir;
using test::TestCa;

// The same token goes into the settings file, is expected back in the query that nginx echoes, and
// is searched for in the -v traces. Its 32 characters also matter to the masking test, which
// places the token so that a cut falls after its first 10.
constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
// nginx answers this location with an echo of the request. The trace checks also expect the path
// word for word in the request line.
constexpr const char* kPath = "/services/ws_vek/licenca_vek.php";
// Far more than a pipe holds, so the writer is still writing when its reader has gone.
constexpr std::uint64_t kLargeBody = 8 << 20;

// The result of one in-process run, with standard output and standard error kept apart so that a
// test can require one of them to be empty. The status starts at -1, so a result that was never
// filled in cannot pass for success.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The servers are started once for the whole suite; each test only talks to them.
struct Servers {
  // Members are destroyed in reverse order, so the authority outlives the nginx that is handed its
  // certificate and key. Keep it declared before the servers that use it.
  TestCa ca;
  NginxServer nginx;
  SquidServer squid;
  SquidServer squid_auth;
  TempDir dir{"proxytest-cli"};
  std::string settings;

  // Every server gets its locations, TLS and login rules before its Start, and the tests read
  // ports and URLs after that. A new location or rule belongs above the Start call of its server.
  Servers() {
    // The origin says what it was asked, so the tests see what went through the proxy.
    nginx.AddLocation(kPath,
                      R"(return 200 "$request_method $args $content_type $content_length";)");
    // The two accented letters take two bytes each in UTF-8, so the four-letter word is six bytes
    // long. A conversion to a one-byte character set or a second encoding would change what the
    // test compares.
    nginx.AddBody("/utf8", "a\xC3\xA7\xC3\xA3o");
    nginx.AddBody("/empty", "");
    // 8 << 20 is 8,388,608 bytes, against the 65,536 that a Linux pipe holds by default.
    nginx.AddFile("/large", kLargeBody);
    // The bytes are not valid UTF-8: F0 opens a four-byte sequence there, and D2 cannot continue
    // one. A run that decoded or re-encoded the body by its declared charset would therefore give
    // other bytes.
    nginx.AddBody("/koi8", "\xF0\xD2\xC9\xD7\xC5\xD4", 200, {}, "text/plain; charset=KOI8-R");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    squid.Start();
    // The password equals DefaultProxyPassword in the settings written below. Those settings name
    // no proxy user, so the runs without --user depend on the program's own default user being the
    // one required here.
    squid_auth.RequireBasicAuth("vek", "qzx");
    squid_auth.Start();
    // The suite's runs read this file through --settings. ReadTimeout bounds how long a run waits
    // for a silent peer, unless a test gives its own --timeout or its own settings file.
    settings = dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                             "\nDefaultProxyPassword=qzx\nReadTimeout=5000\n");
  }
};

// S() returns the one shared Servers object, so a test must not reconfigure what it finds there.
// Tests that need another login scheme, certificate or listener start a local server of their own.
class CliTest : public test::TSharedServersTest<Servers> {
 protected:
  // Runs the CLI in this process with the suite's settings file first.
  static CliRun Cli(std::vector<std::string> args, const std::string& input = "") {
    // The pair goes in front, so the caller's options keep their order behind it. A test that
    // needs different settings calls RunCli itself, as the one with the short time-outs does.
    args.insert(args.begin(), {"--settings", S().settings});
    std::istringstream in(input);
    std::ostringstream out, err;
    CliRun run;
    // RunCli is an ordinary call in the test process. That is why a variable set with setenv or a
    // language chosen with SetLanguage takes effect in the run, and also why such a change lasts
    // into later tests unless it is undone.
    run.status = RunCli(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  static std::vector<std::string> Via(const SquidServer& squid, const std::string& url) {
    return {"--proxy", "127.0.0.1", "--port", std::to_string(squid.Port()), "--url", url};
  }
  // The plain http address of the shared origin. The https tests use TlsUrl of the same nginx
  // instead, so both ways reach the same locations.
  static std::string Origin(const std::string& path = kPath) { return S().nginx.Url(path); }
};

// "host:port" of a URL, as the steps name their peer.
std::string PeerOf(const std::string& url) {
  const std::string after_scheme = url.substr(url.find("//") + 2);
  return after_scheme.substr(0, after_scheme.find('/'));
}

std::string GetQuery() {
  // The tests pass a URL without a query, so the program adds this one itself. It is expected with
  // the real token in what the origin echoes, while the traces show the same query with the token
  // masked.
  return std::string("autenticacao=") + kToken + "&cod_empresa=TAVORIN";
}

// The same address is fetched once with GET and once with POST, and the echo shows where the
// parameters travelled: in the query for the first, in the form body for the second.
TEST_F(CliTest, GetAndPostThroughAPlainProxy) {
  CliRun get = Cli(Via(S().squid, Origin()));
  EXPECT_EQ(get.status, kExitSuccess) << get.err;
  // The echo is method, query, content type and content length, joined by single spaces. A GET
  // without a body has no length, so the expected text ends with a space.
  EXPECT_EQ(get.out, "GET " + GetQuery() + " text/html ");
  // Without -v a successful run writes nothing to standard error, so a script can take any text
  // there as a message.
  EXPECT_EQ(get.err, "");

  std::vector<std::string> args = Via(S().squid, Origin());
  args.push_back("--post");
  CliRun post = Cli(args);
  EXPECT_EQ(post.status, kExitSuccess) << post.err;
  // Two spaces follow POST because the query between them is empty. The last field is the
  // Content-Length that nginx received, so a change in the form's fields or their encoding shows
  // up as another number.
  EXPECT_EQ(post.out, "POST  application/x-www-form-urlencoded 137");
}

TEST_F(CliTest, ReplyBodyGoesOutUnchanged) {
  CliRun run = Cli(Via(S().squid, Origin("/utf8")));
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "a\xC3\xA7\xC3\xA3o");

  // A declared charset changes the window's memo, not the CLI's bytes.
  CliRun koi8 = Cli(Via(S().squid, Origin("/koi8")));
  EXPECT_EQ(koi8.status, kExitSuccess) << koi8.err;
  EXPECT_EQ(koi8.out, "\xF0\xD2\xC9\xD7\xC5\xD4");

  // An empty reply is a success like any other: status 0, no output and no message that could be
  // mistaken for a failure.
  CliRun empty = Cli(Via(S().squid, Origin("/empty")));
  EXPECT_EQ(empty.status, kExitSuccess) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
}

TEST_F(CliTest, AuthenticatingProxyGetsTheTypedCredentials) {
  ::setenv("PROXYTEST_CLI_TEST_PASSWORD", "qzx", 1);
  // --password-env takes the name of the variable, not the password, so the secret does not appear
  // among the arguments.
  std::vector<std::string> from_env = Via(S().squid_auth, Origin());
  from_env.insert(from_env.end(),
                  {"--user", "vek", "--password-env", "PROXYTEST_CLI_TEST_PASSWORD"});
  CliRun env_run = Cli(from_env);
  EXPECT_EQ(env_run.status, kExitSuccess) << env_run.err;
  EXPECT_EQ(env_run.out, "GET " + GetQuery() + " text/html ");

  std::vector<std::string> from_stdin = Via(S().squid_auth, Origin());
  from_stdin.insert(from_stdin.end(), {"--password-stdin", "--post"});
  // The line end is part of the input but must not become part of the password, since squid
  // accepts just the three letters. No --user is given, so the typed password is paired with the
  // default user.
  CliRun stdin_run = Cli(from_stdin, "qzx\n");
  EXPECT_EQ(stdin_run.status, kExitSuccess) << stdin_run.err;
  EXPECT_EQ(stdin_run.out, "POST  application/x-www-form-urlencoded 137");

  // The settings' default password, as the window's password edit starts with it: for the
  // settings' own user, named or not.
  CliRun default_run = Cli(Via(S().squid_auth, Origin()));
  EXPECT_EQ(default_run.status, kExitSuccess) << default_run.err;
  std::vector<std::string> own_user = Via(S().squid_auth, Origin());
  own_user.insert(own_user.end(), {"--user", "vek"});
  CliRun own_user_run = Cli(own_user);
  EXPECT_EQ(own_user_run.status, kExitSuccess) << own_user_run.err;
}

// The settings' password is not another user's: without a terminal to ask on, a --user of its
// own with no password source is a usage error, and nothing is sent.
TEST_F(CliTest, AnotherUserWithoutAPasswordSourceIsRefused) {
  // No connection is scripted, as none may arrive. The server is there as a port that would count
  // one.
  test::ScriptedServer proxy;
  CliRun run = Cli({"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--url", Origin(),
                    "--user", "alice"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_TRUE(
      run.err.starts_with("proxytest-cli: --user alice needs a password and there is no "
                          "terminal to ask for it on: give --password-env VAR or "
                          "--password-stdin\n"))
      << run.err;
  // The status and the message alone would also fit a run that connected first and gave up later.
  // The count shows that the refusal came before any traffic.
  EXPECT_EQ(proxy.ConnectionCount(), 0u);
}

// The two runs fail with the same exit status for different reasons: credentials that were sent
// and refused, and no user name to answer with. The messages are what tells them apart, so they
// are compared in full.
TEST_F(CliTest, RefusedProxyLoginNamesTheUserAndTheScheme) {
  std::vector<std::string> wrong = Via(S().squid_auth, Origin());
  wrong.push_back("--password-stdin");
  CliRun wrong_run = Cli(wrong, "wrong\n");
  EXPECT_EQ(wrong_run.status, ExitStatusOf(fcProxyAuthRefused));
  EXPECT_EQ(wrong_run.out, "");
  // Both messages end with the same step and peer, so the ending is built once. It contains the
  // port of the shared squid, which is known only at run time.
  const std::string auth_step =
      " (proxy authentication with 127.0.0.1:" + std::to_string(S().squid_auth.Port()) + ")\n";
  EXPECT_EQ(wrong_run.err,
            "Error: The proxy refused the credentials of user \"vek\" (Basic)." + auth_step);

  std::vector<std::string> no_user = Via(S().squid_auth, Origin());
  // An empty --user is not the same as leaving the option out: it switches the default user off,
  // so there is nothing to answer the proxy's Basic challenge with.
  no_user.insert(no_user.end(), {"--user", ""});
  CliRun no_user_run = Cli(no_user);
  EXPECT_EQ(no_user_run.status, ExitStatusOf(fcProxyAuthRefused));
  EXPECT_EQ(no_user_run.err, "Error: The proxy asks for Basic; Basic: no user name." + auth_step);
}

TEST_F(CliTest, ErrorsAreTheWindowsTexts) {
  CliRun not_found = Cli(Via(S().squid, Origin("/missing")));
  EXPECT_EQ(not_found.status, ExitStatusOf(fcErrorStatus));
  EXPECT_EQ(not_found.err, "Error: HTTP/1.1 404 Not Found. (reply from 127.0.0.1:" +
                               std::to_string(S().squid.Port()) + ")\n");

  // The object stays in scope to the end of the test because both the English and the Portuguese
  // run have to meet the same refusing port.
  const test::RefusingPort refusing;
  const std::string free_port = std::to_string(refusing.Port());
  std::vector<std::string> refused = {"--proxy", "127.0.0.1", "--port",
                                      free_port, "--url",     Origin()};
  CliRun refused_run = Cli(refused);
  // 10061 in the message is the Winsock number for a refused connection. Linux itself reports 111,
  // so the test pins the translated number and not the system's own.
  EXPECT_EQ(refused_run.status, ExitStatusOf(fcProxyUnreachable));
  // The socket error's number and text on one line.
  EXPECT_EQ(refused_run.err,
            "Error: Socket Error # 10061: Connection refused. (TCP connect to "
            "127.0.0.1:" +
                free_port + ")\n");
  // In Portuguese the same line keeps the number and the peer.
  SetLanguage(lgPortuguese);
  CliRun portuguese = Cli(refused);
  // The language is state of the whole process. It goes back to English straight after the run and
  // before the comparison, so the later tests find the English texts they expect.
  SetLanguage(lgEnglish);
  EXPECT_EQ(portuguese.err,
            "Erro: Erro de socket nº 10061: Conexão recusada. (conexão TCP com "
            "127.0.0.1:" +
                free_port + ")\n");

  // A port that is not a number fails before there is a peer. The status is therefore the general
  // failure and not the class of a hop, and the trace says that no request was sent instead of
  // naming a step.
  CliRun abc = Cli({"--proxy", "127.0.0.1", "--port", "abc", "--url", Origin(), "-v"});
  EXPECT_EQ(abc.status, kExitFailure);
  EXPECT_NE(abc.err.find("! failed at: no request sent\n"), std::string::npos) << abc.err;
  EXPECT_TRUE(abc.err.ends_with("Error: 'abc' is not a valid integer value.\n")) << abc.err;
}

// The expected echoes are the same as through the plain proxy, which shows that neither the tunnel
// nor TLS changes the query, the content type or the body length.
TEST_F(CliTest, HttpsThroughConnectWithTheTestAuthority) {
  std::vector<std::string> args = Via(S().squid, S().nginx.TlsUrl(kPath));
  // The test authority is not in the system's store, so without this option the handshake is
  // refused, as the --insecure test checks in its first run.
  args.insert(args.end(), {"--ca-file", S().ca.CaCert()});
  CliRun get = Cli(args);
  EXPECT_EQ(get.status, kExitSuccess) << get.err;
  EXPECT_EQ(get.out, "GET " + GetQuery() + " text/html ");

  args.push_back("--post");
  CliRun post = Cli(args);
  EXPECT_EQ(post.status, kExitSuccess) << post.err;
  EXPECT_EQ(post.out, "POST  application/x-www-form-urlencoded 137");
}

// Two parties see two different requests here: the proxy gets a CONNECT and the origin the GET
// inside the tunnel. The echo proves that the origin received the real token, while the trace
// shows the same request line with the token masked.
TEST_F(CliTest, HttpsThroughAnAuthenticatingProxy) {
  std::vector<std::string> args = Via(S().squid_auth, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", S().ca.CaCert(), "-v"});
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "GET " + GetQuery() + " text/html ");
  // The CONNECT carries the credentials; the tunnelled request does not.
  EXPECT_NE(run.err.find("> CONNECT localhost:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("> Proxy-Authorization: Basic ****\n"), std::string::npos);
  // The request line holds a path and not a full URL, because inside the tunnel the program talks
  // to the origin itself. The plain http trace test expects the absolute URL in the same place.
  EXPECT_NE(run.err.find("> GET " + std::string(kPath) +
                         "?autenticacao=****&cod_empresa=TAVORIN HTTP/1.1\n"),
            std::string::npos);
  EXPECT_EQ(run.err.find("dmVrOnF6eA=="), std::string::npos);
}

// Pins that the scheme is compared with its case: an upper-case HTTPS ends in a local error with
// the general status, and not in a handshake or a plain request.
TEST_F(CliTest, CapitalHttpsIsNotSentOverTls) {
  std::string url = S().nginx.TlsUrl(kPath);
  url.replace(0, 5, "HTTPS");
  CliRun run = Cli(Via(S().squid, url));
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: IOHandler value is not valid.\n");
}

TEST_F(CliTest, UntrustedCertificateFailsTheHandshake) {
  TempDir other{"proxytest-cli-ca"};
  // A second authority that did not sign the origin's certificate. Handing it to --ca-file tests
  // that giving some CA file is not enough: it has to be the right one.
  TestCa stranger;
  std::vector<std::string> args = Via(S().squid, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", stranger.CaCert(), "-v"});
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, ExitStatusOf(fcTlsRefused));
  EXPECT_EQ(run.out, "");
  // The peer named is the origin and not squid, because the handshake runs inside the tunnel that
  // squid has already opened.
  EXPECT_NE(
      run.err.find("! failed at: TLS handshake with " + PeerOf(S().nginx.TlsUrl(kPath)) + "\n"),
      std::string::npos)
      << run.err;
}

// A line of the trace that starts with the prefix, or "" when there is none.
std::string LineStarting(const std::string& text, const std::string& prefix) {
  // Returns the text from the prefix up to the line end, without the newline. In "* a: 1\n* b:
  // 2\n" the prefix "* b" is found at 7 and the newline at 13, so six characters, "* b: 2", come
  // back. The search does not check that the match is at the start of a line, so pass a prefix
  // that occurs nowhere else before it.
  const size_t at = text.find(prefix);
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

TEST_F(CliTest, VerboseShowsProtocolCipherAndEveryCertificate) {
  std::vector<std::string> args = Via(S().squid, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", S().ca.CaCert(), "-v"});
  CliRun run = Cli(args);
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  // MatchesRegex has to match the whole string, so this also requires the line to end with the
  // version. LineStarting gives "" when the line is absent, which fails the match too.
  EXPECT_THAT(LineStarting(run.err, "* TLS protocol: "), ::testing::MatchesRegex(".*TLSv1\\.[23]"));
  EXPECT_NE(LineStarting(run.err, "* TLS cipher: "), "") << run.err;
  // openssl computes the fingerprint independently from the certificate file. It prints a label,
  // "=" and the hex pairs, so the part after "=" is what the trace has to show.
  const std::string fingerprint =
      test::RunChecked({"/usr/bin/openssl", "x509", "-in", S().ca.ServerCert(), "-noout",
                        "-fingerprint", "-sha256"});
  for (const std::string& line : std::vector<std::string>{
           "* TLS certificate 0 (server):\n", "* TLS   subject: CN=localhost\n",
           "* TLS   issuer: CN=proxytest test CA\n",
           "* TLS   names: DNS:localhost, IP:127.0.0.1, IP:::1\n",
           "* TLS   valid: 2020-01-01 00:00:00 UTC until 2045-01-01 00:00:00 UTC\n",
           "* TLS   sha256: " + fingerprint.substr(fingerprint.find('=') + 1)}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << " in\n" << run.err;
  }
}

// The steps of a tunnelled https request, each reported by the layer that ran it, in the order
// they ran and each with its time.
TEST_F(CliTest, VerboseShowsEveryPhaseOfATunnelInOrderWithItsTime) {
  std::vector<std::string> args = Via(S().squid, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", S().ca.CaCert(), "-v"});
  CliRun run = Cli(args);
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  const std::string proxy = "127.0.0.1:" + std::to_string(S().squid.Port());
  const std::vector<std::string> steps = {
      "* TCP connect to " + proxy + ": done in ",
      "* CONNECT " + PeerOf(S().nginx.TlsUrl(kPath)) + " via " + proxy + ": done in ",
      "* TLS handshake with localhost:",
      "* request to localhost:",
      "* reply from localhost:",
      "* reply body from localhost:",
  };
  // Each search starts behind the previous match. A step that is reported, but earlier than its
  // predecessor, is therefore not found and fails the test; this is how the order is checked.
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = run.err.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " after offset " << at << " in\n" << run.err;
    // The steps in the list are beginnings of lines, some without the port. The rest of the line
    // up to its newline is cut out here, so that the time is looked for in that line and not in a
    // later one.
    const std::string line = run.err.substr(found, run.err.find('\n', found) - found);
    EXPECT_THAT(line, ::testing::MatchesRegex(".*: done in [0-9]+ ms.*")) << line;
    at = found + step.size();
  }
  EXPECT_THAT(LineStarting(run.err, "* TLS handshake with localhost:"),
              ::testing::MatchesRegex(".*\\(TLSv1\\.[23], .*, subject CN=localhost, issuer "
                                      "CN=proxytest test CA\\)"));
  // The timing line takes the same steps' times, also without a proxy.
  const std::string timing =
      "\\* timing: resolve ([0-9]+ ms|-), connect [0-9]+ ms, TLS [0-9]+ ms, first byte [0-9]+ ms, "
      "total [0-9]+ ms";
  // Resolve may be a dash, for a run that had no name to look up. The other four values must be
  // numbers, so a phase that ran without being timed fails here.
  EXPECT_THAT(LineStarting(run.err, "* timing: "), ::testing::MatchesRegex(timing)) << run.err;
  // An empty --proxy means a direct connection. There is no CONNECT in this run, and the timing
  // line must have the same form all the same.
  CliRun direct =
      Cli({"--proxy", "", "--url", S().nginx.TlsUrl(kPath), "--ca-file", S().ca.CaCert(), "-v"});
  ASSERT_EQ(direct.status, kExitSuccess) << direct.err;
  EXPECT_THAT(LineStarting(direct.err, "* timing: "), ::testing::MatchesRegex(timing))
      << direct.err;
}

// squid re-signing every site with its own CA, as inspecting corporate proxies do.
struct InspectingProxy {
  // A name of its own lets the tests tell this issuer from the authority that signed the origin's
  // certificate. It is declared before squid and so outlives it.
  TestCa ca{"proxytest inspecting CA"};
  SquidServer squid;
  InspectingProxy(const TestCa& origin_ca) {
    // squid needs both halves of its own CA to sign the certificates it generates. The third
    // argument is the authority behind the origin's certificate, which concerns squid's own
    // connection to nginx and not the client's.
    squid.EnableSslBump(ca.CaCert(), ca.CaKey(), origin_ca.CaCert());
    squid.Start();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(squid.Port()); }
};

// Through a plain proxy nothing tells the inspecting CA from a service's own: both are named.
TEST_F(CliTest, InspectingProxyIsNamedWhenItsCaIsUnknownAndItsChainCanBeSaved) {
  // The proxy is local to the test because it replaces certificates for whatever passes through
  // it; the shared squid has to leave them as they are.
  InspectingProxy proxy(S().ca);
  TempDir dir{"proxytest-cli-chain"};
  const std::string saved = dir.File("chain.pem");
  std::vector<std::string> args = Via(proxy.squid, S().nginx.TlsUrl(kPath));
  // Trusting the origin's own CA does not help: the proxy presents its own.
  args.insert(args.end(), {"--ca-file", S().ca.CaCert(), "--save-chain", saved});
  CliRun run = Cli(args);
  // The handshake is refused, and the chain file must have been written nevertheless. That is the
  // case the option is for: the user can look at the certificates that were not accepted.
  EXPECT_EQ(run.status, ExitStatusOf(fcTlsRefused));
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::StartsWith("Error: Error connecting with SSL. Certificate "
                                             "refused: "));
  EXPECT_NE(run.err.find("The certificate for localhost was issued by \"CN=proxytest inspecting "
                         "CA\", which is not trusted: the service's own CA, or a proxy that "
                         "inspects TLS (the connection runs through the proxy at " +
                         proxy.Address() + ")."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("--ca-file"), std::string::npos) << "how to trust it";

  // The saved chain is what the proxy presents, as openssl s_client sees it through the proxy.
  const std::string chain = test::ReadFile(saved);
  // s_client takes the same way through the inspecting proxy and asks for the same server name, so
  // it is shown the chain the program was shown. Its printed output is used as an independent
  // reference.
  const auto reference = test::RunCommand(
      {"/usr/bin/openssl", "s_client", "-showcerts", "-proxy", proxy.Address(), "-connect",
       "localhost:" + std::to_string(S().nginx.TlsPort()), "-servername", "localhost"},
      "", 10000);
  // Works like PemBlocks further down: it collects each certificate from its BEGIN line through
  // its END line and drops the text in between.
  auto blocks = [](const std::string& text) {
    std::vector<std::string> found;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----\n";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1))
      found.push_back(text.substr(at, text.find(end, at) + end.size() - at));
    return found;
  };
  // This and the size check below are ASSERTs because the first element of both lists is read
  // afterwards; with an empty list that read would be out of bounds.
  ASSERT_FALSE(blocks(chain).empty()) << chain;
  // squid mimics the origin with a key of its own per run; the subject, names and issuer match.
  const std::vector<std::string> shown = blocks(reference.output);
  ASSERT_EQ(shown.size(), blocks(chain).size()) << reference.output;
  // openssl x509 is given a file here, and the first block is the server's own certificate, so
  // that block is written out separately.
  const std::string leaf = dir.Write("leaf.pem", blocks(chain)[0]);
  // RFC2253 name formatting fixes how openssl prints names, for example "CN=localhost" without
  // spaces around the equals sign. The comparisons below depend on that form.
  const std::string described =
      test::RunChecked({"/usr/bin/openssl", "x509", "-in", leaf, "-noout", "-subject", "-issuer",
                        "-ext", "subjectAltName", "-nameopt", "RFC2253"});
  EXPECT_NE(described.find("subject=CN=localhost"), std::string::npos) << described;
  EXPECT_NE(described.find("issuer=CN=proxytest inspecting CA"), std::string::npos) << described;
  EXPECT_NE(described.find("DNS:localhost"), std::string::npos) << described;
  EXPECT_EQ(blocks(chain)[0], shown[0]) << "squid keeps its generated certificate per host";
}

// The PEM blocks of a text, in order.
std::vector<std::string> PemBlocks(const std::string& text) {
  // Each block runs from a BEGIN line through its END line including the newline, so blocks from a
  // PEM file and from s_client's chatty output compare equal byte for byte. The next search starts
  // one character after the last BEGIN, which is enough to move on to the following certificate.
  std::vector<std::string> found;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----\n";
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1))
    found.push_back(text.substr(at, text.find(end, at) + end.size() - at));
  return found;
}

// Plain http through a proxy reached over TLS: the chain presented is the proxy's, and that is
// what --save-chain saves, as openssl s_client -showcerts shows it.
TEST_F(CliTest, SaveChainOfPlainHttpThroughAnHttpsProxySavesTheProxysChain) {
  // This squid speaks TLS to its clients, while the request itself is plain http. The one
  // handshake in the run is therefore the one with the proxy, and it can be the only source of the
  // saved chain.
  SquidServer tls_squid;
  tls_squid.ListenTls(S().ca.ServerCert(), S().ca.ServerKey());
  tls_squid.Start();
  TempDir dir{"proxytest-cli-proxy-chain"};
  const std::string saved = dir.File("chain.pem");
  // The proxy is addressed as localhost because its certificate is issued for that name. Its
  // authority goes into --proxy-ca-file, the option for the hop to the proxy, while --ca-file in
  // the other tests serves the origin.
  CliRun run = Cli({"--proxy", "https://localhost:" + std::to_string(tls_squid.Port()),
                    "--proxy-ca-file", S().ca.CaCert(), "--url", Origin(), "--save-chain", saved});
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.err, "");
  // Unlike the reference of the inspecting proxy, s_client connects to squid's port itself and not
  // through it, as here the proxy is the TLS server.
  const auto reference = test::RunCommand(
      {"/usr/bin/openssl", "s_client", "-showcerts", "-connect",
       "127.0.0.1:" + std::to_string(tls_squid.Port()), "-servername", "localhost"},
      "", 10000);
  const std::vector<std::string> shown = PemBlocks(reference.output);
  ASSERT_FALSE(shown.empty()) << reference.output;
  // Comparing the two lists checks the number of certificates, their order and their content at
  // once.
  EXPECT_EQ(PemBlocks(test::ReadFile(saved)), shown);
}

// A certificate without alternative names is accepted by its common name, as OpenSSL does;
// -v says that browsers refuse it.
TEST_F(CliTest, VerboseSaysBrowsersRefuseACertificateWithoutAlternativeNames) {
  // A separate nginx is needed because the shared one presents a certificate that does have
  // alternative names.
  NginxServer san_less;
  san_less.AddBody(kPath, "by its common name");
  // The key is the one of the ordinary server certificate, so this certificate has to be issued
  // for the same key pair; nginx does not start with a key that does not match.
  san_less.EnableTls(S().ca.SanLessCert(), S().ca.ServerKey());
  san_less.Start();
  CliRun run =
      Cli({"--proxy", "", "--url", san_less.TlsUrl(kPath), "--ca-file", S().ca.CaCert(), "-v"});
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "by its common name");
  EXPECT_NE(run.err.find("* TLS The certificate for localhost has no subject alternative names: "
                         "it is accepted by its common name, as OpenSSL does, but browsers "
                         "refuse such a certificate (RFC 9525).\n"),
            std::string::npos)
      << run.err;
  // The counterpart: the same command against the ordinary certificate must not print the note.
  // Without it, a program that printed the note for every certificate would pass.
  CliRun good =
      Cli({"--proxy", "", "--url", S().nginx.TlsUrl(kPath), "--ca-file", S().ca.CaCert(), "-v"});
  ASSERT_EQ(good.status, kExitSuccess) << good.err;
  EXPECT_EQ(good.err.find("RFC 9525"), std::string::npos) << good.err;
}

// Trusting the inspecting CA makes the request succeed, and then nothing but the trace tells the
// user that the certificate is not the origin's. The note must therefore appear on success as
// well, with the CA file that made the certificate acceptable.
TEST_F(CliTest, TrustedInspectingCaIsStillNamedAsTheIssuer) {
  InspectingProxy proxy(S().ca);
  std::vector<std::string> args = Via(proxy.squid, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", proxy.ca.CaCert(), "-v"});
  CliRun run = Cli(args);
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "GET " + GetQuery() + " text/html ");
  EXPECT_NE(run.err.find("* TLS The certificate for localhost was issued by \"CN=proxytest "
                         "inspecting CA\", trusted only through the added CA file " +
                         proxy.ca.CaCert() +
                         ": the service's own CA, or a proxy that inspects TLS (the connection "
                         "runs through the proxy at " +
                         proxy.Address() + ").\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("* TLS   issuer: CN=proxytest inspecting CA\n"), std::string::npos);
}

TEST_F(CliTest, InsecureGoesOnPastARefusalWithAWarning) {
  // No --ca-file: the test authority is unknown to the system.
  CliRun refused = Cli(Via(S().squid, S().nginx.TlsUrl(kPath)));
  EXPECT_EQ(refused.status, ExitStatusOf(fcTlsRefused));
  EXPECT_THAT(refused.err, ::testing::HasSubstr("unable to get local issuer certificate"));

  std::vector<std::string> args = Via(S().squid, S().nginx.TlsUrl(kPath));
  args.push_back("--insecure");
  // Two runs in one process: the second must warn exactly like the first, so an accepted
  // certificate may not be remembered from one run to the next.
  for (int run_number = 0; run_number < 2; ++run_number) {
    CliRun run = Cli(args);
    EXPECT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "GET " + GetQuery() + " text/html ");
    // An exact comparison: the warning is printed once and nothing follows it, although --insecure
    // lets the whole exchange go through.
    EXPECT_EQ(run.err,
              "Warning: --insecure: going on although the certificate of localhost was refused: "
              "unable to get local issuer certificate (certificate \"CN=localhost\", issued by "
              "\"CN=proxytest test CA\")\n");
  }
}

TEST_F(CliTest, SaveChainWithoutAHandshakeSaysSo) {
  TempDir dir{"proxytest-cli-chain"};
  std::vector<std::string> args = Via(S().squid, Origin());
  args.insert(args.end(), {"--save-chain", dir.File("chain.pem")});
  CliRun run = Cli(args);
  // A plain request through a plain proxy has no handshake. The user asked for a file that cannot
  // be produced, so the run counts as failed even though the exchange itself had no fault.
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err, "proxytest-cli: --save-chain: no certificate chain was presented\n");
  // No file is left behind, since an empty one could be taken for a saved chain.
  EXPECT_FALSE(std::filesystem::exists(dir.File("chain.pem")));
}

TEST_F(CliTest, VerboseTracesTheExchangeWithCredentialsMasked) {
  std::vector<std::string> args = Via(S().squid_auth, Origin());
  args.push_back("-v");
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  const std::string& trace = run.err;
  EXPECT_NE(trace.find("* Connecting to 127.0.0.1.\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("* Connected.\n"), std::string::npos);
  // A plain request to a proxy carries the absolute URL in its request line, so the expected line
  // is built from the full origin address and the masked query.
  EXPECT_NE(trace.find("> GET " + Origin() + "?autenticacao=****&cod_empresa=TAVORIN HTTP/1.1\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find(kToken), std::string::npos);
  EXPECT_NE(trace.find("> Proxy-Authorization: Basic ****\n"), std::string::npos);
  EXPECT_NE(trace.find("< HTTP/1.1 200 OK\n"), std::string::npos);
  EXPECT_NE(trace.find("* timing: resolve "), std::string::npos);
  EXPECT_EQ(trace.find("dmVrOnF6eA=="), std::string::npos);
  // The plain password must not occur anywhere in the trace, not just in the header that carries
  // it.
  EXPECT_EQ(trace.find("qzx"), std::string::npos);
  // The body is the output, not part of the trace.
  EXPECT_EQ(trace.find(GetQuery() + " text/html"), std::string::npos);
}

// Three runs fail at three places, which the trace must tell apart: the proxy's own reply, the
// origin's reply and the connect to the proxy. In the second the peer is still squid, because that
// is where the reply came from.
TEST_F(CliTest, VerboseNamesTheFailedHopAndShowsTheErrorBody) {
  std::vector<std::string> args = Via(S().squid_auth, Origin());
  args.insert(args.end(), {"--user", "", "-v"});
  CliRun proxy = Cli(args);
  EXPECT_EQ(proxy.status, ExitStatusOf(fcProxyAuthRefused));
  const std::string squid_auth = "127.0.0.1:" + std::to_string(S().squid_auth.Port());
  // The expected text spans two lines, so it also fixes that the error body follows directly after
  // the line that names the failed step.
  EXPECT_NE(proxy.err.find("! failed at: proxy reply (proxy authentication with " + squid_auth +
                           ")\n! error body:\n"),
            std::string::npos)
      << proxy.err;

  std::vector<std::string> missing = Via(S().squid, Origin("/missing"));
  missing.push_back("-v");
  CliRun origin = Cli(missing);
  // The origin's status, relayed by the proxy it came from.
  EXPECT_NE(origin.err.find("! failed at: origin reply (reply from 127.0.0.1:" +
                            std::to_string(S().squid.Port()) + ")\n"),
            std::string::npos)
      << origin.err;
  EXPECT_NE(origin.err.find("404 Not Found"), std::string::npos);

  const test::RefusingPort refusing;
  const std::string free_port = std::to_string(refusing.Port());
  CliRun refused = Cli({"--proxy", "127.0.0.1", "--port", free_port, "--url", Origin(), "-v"});
  EXPECT_NE(
      refused.err.find("! failed at: proxy connect (TCP connect to 127.0.0.1:" + free_port + ")\n"),
      std::string::npos)
      << refused.err;
}

// A Digest proxy: the window's click sends Basic first, then answers the Digest challenge; -v
// names the scheme at each step and shows no credential; --auth basic refuses to answer.
TEST_F(CliTest, DigestProxyAnsweredAndTracedWithoutSecrets) {
  // A Digest squid of its own, as the shared ones ask for nothing or for Basic. The password is
  // the default one from the settings again, so no credential option is needed.
  SquidServer digest;
  digest.RequireDigestAuth("vek", "qzx");
  digest.Start();
  std::vector<std::string> args = Via(digest, Origin());
  args.push_back("-v");
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "GET " + GetQuery() + " text/html ");
  EXPECT_NE(run.err.find("Proxy-Authorization: Basic ****"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Proxy-Authenticate: Digest realm="), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Proxy-Authorization: Digest ****"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("qzx"), std::string::npos);
  // response= is the Digest field with the hash made from the password. The header's scheme may be
  // shown, but not its fields.
  EXPECT_EQ(run.err.find("response="), std::string::npos);

  std::vector<std::string> forced = Via(digest, Origin());
  forced.insert(forced.end(), {"--auth", "basic"});
  // With the scheme forced to Basic, a challenge that offers just Digest cannot be answered. The
  // error names both sides: what the proxy asked for and what the option allowed.
  CliRun basic_only = Cli(forced);
  EXPECT_EQ(basic_only.status, ExitStatusOf(fcProxyAuthRefused));
  EXPECT_TRUE(basic_only.err.starts_with(
      "Error: The proxy asks for Digest; --auth Basic is not offered. (proxy authentication with "))
      << basic_only.err;
}

// For an https URL the proxy's demand for credentials answers the CONNECT, so the trace blames
// CONNECT and not "proxy reply" as it does for plain http. The exit status is the same for both.
TEST_F(CliTest, ConnectRefusedByTheProxyIsNamed) {
  std::vector<std::string> args = Via(S().squid_auth, S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--user", "", "-v", "--ca-file", S().ca.CaCert()});
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, ExitStatusOf(fcProxyAuthRefused));
  EXPECT_NE(run.err.find("! failed at: CONNECT (proxy authentication with 127.0.0.1:" +
                         std::to_string(S().squid_auth.Port()) + ")\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(
      run.err.ends_with("Error: The proxy asks for Basic; Basic: no user name. (proxy "
                        "authentication with 127.0.0.1:" +
                        std::to_string(S().squid_auth.Port()) + ")\n"))
      << run.err;
}

TEST_F(CliTest, ProxyReachedThroughSocks5) {
  // The whole way is program, microsocks, squid, nginx. Both proxies are in use at once, and each
  // has credentials of its own to keep apart.
  test::MicrosocksServer socks;
  socks.RequireAuth("sock", "sockpw");
  socks.Start();
  ::setenv(kSocksPasswordVariable, "sockpw", 1);
  std::vector<std::string> args = Via(S().squid, Origin());
  // Just the user name is an option. The password comes from the variable named by
  // kSocksPasswordVariable, which the test sets before each of its runs.
  args.insert(args.end(),
              {"--socks5", "127.0.0.1:" + std::to_string(socks.Port()), "--socks-user", "sock"});
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "GET " + GetQuery() + " text/html ");

  ::setenv(kSocksPasswordVariable, "wrong", 1);
  CliRun refused = Cli(args);
  // The arguments are the same as before and only the variable has changed. A failed SOCKS login
  // has the class of an unreachable proxy and not that of a refused proxy login, because squid was
  // never reached.
  EXPECT_EQ(refused.status, ExitStatusOf(fcProxyUnreachable));
  EXPECT_EQ(refused.err,
            "Error: Authentication error to socks server. (SOCKS handshake with "
            "127.0.0.1:" +
                std::to_string(socks.Port()) + ")\n");
  ::unsetenv(kSocksPasswordVariable);
}

TEST_F(CliTest, TimeoutOptionBoundsTheWaitForTheReply) {
  test::ScriptedServer silent;  // takes the request and never answers
  silent.OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
  // The 100 given here has to win over the ReadTimeout=5000 of the settings file that Cli puts in
  // front.
  CliRun run = Cli({"--proxy", "127.0.0.1", "--port", std::to_string(silent.Port()), "--url",
                    Origin(), "--timeout", "100", "-v"});
  EXPECT_EQ(run.status, ExitStatusOf(fcTimeout));
  EXPECT_NE(run.err.find("! failed at: proxy reply (reply from 127.0.0.1:" +
                         std::to_string(silent.Port()) + ")\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with(
      "Error: Read Timeout (reply from 127.0.0.1:" + std::to_string(silent.Port()) + ").\n"))
      << run.err;
}

// Tells when the output has received a given text.
class WatchedOutput : public std::stringbuf {
 public:
  explicit WatchedOutput(std::string awaited) : awaited_(std::move(awaited)) {}
  // Call this once per object: a second get_future on the same promise throws. It may be called
  // before or after the text arrives, as the promise keeps its state.
  std::future<void> Seen() { return seen_.get_future(); }

 protected:
  // Stores the bytes first and then searches everything received so far, so the awaited text is
  // found even when it comes split over several writes.
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::streamsize written = std::stringbuf::xsputn(bytes, count);
    // The awaited text stays in the buffer, so each later write finds it again. told_ keeps
    // set_value from being called a second time, which would throw.
    if (!told_ && str().find(awaited_) != std::string::npos) {
      told_ = true;
      seen_.set_value();
    }
    return written;
  }

 private:
  std::string awaited_;
  std::promise<void> seen_;
  bool told_ = false;
};

TEST_F(CliTest, BodyStreamsOutAsItArrivesAndACutEndsWithTheErrorLine) {
  // The awaited text ends with a space, just like the first chunk, so the signal comes when that
  // chunk has been written completely.
  WatchedOutput output("first ");
  std::future<void> first_part_out = output.Seen();
  bool streamed = false;
  test::ScriptedServer proxy;
  // The first chunk announces 6 bytes, "first ", and the second 4, "rest". The closing chunk of
  // size 0 is left out on purpose. If the program held the body back until the end, the wait in
  // the middle would run out and streamed would stay false.
  proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst \r\n")
      .HandOff([&](int) {
        // The rest waits until the first chunk has reached the output.
        streamed = first_part_out.wait_for(std::chrono::milliseconds(test::kWaitTimeoutMs)) ==
                   std::future_status::ready;
      })
      .Send("4\r\nrest\r\n")
      .Close();
  std::ostream out(&output);
  std::istringstream in;
  std::ostringstream err;
  int status = RunCli({"--settings", S().settings, "--proxy",
                       "127.0.0.1:" + std::to_string(proxy.Port()), "--url", Origin()},
                      in, out, err);
  EXPECT_TRUE(streamed);
  // Cut before the last chunk: what arrived is out, and the run still fails.
  EXPECT_EQ(output.str(), "first rest");
  EXPECT_EQ(status, ExitStatusOf(fcBadReply)) << err.str();
  EXPECT_TRUE(err.str().starts_with("Error: ")) << err.str();
}

TEST_F(CliTest, OutputFileGetsTheBody) {
  const std::string path = S().dir.Path() + "/body.out";
  std::vector<std::string> args = Via(S().squid, Origin("/utf8"));
  args.insert(args.end(), {"-o", path});
  CliRun run = Cli(args);
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  // With -o the body goes to the file alone, so nothing may reach standard output.
  EXPECT_EQ(run.out, "");
  std::ifstream file(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "a\xC3\xA7\xC3\xA3o");

  // The path was appended last, so replacing the last element keeps -o and changes just its value.
  // An option added after it would break this line.
  args.back() = S().dir.Path() + "/no-such-folder/body.out";
  CliRun unwritable = Cli(args);
  // A file that cannot be created is a local problem, so the run ends with the general failure
  // status and not with the class of a network step.
  EXPECT_EQ(unwritable.status, kExitFailure);
  EXPECT_TRUE(unwritable.err.starts_with("Error: Cannot create the output file "))
      << unwritable.err;
}

// Each class of failure against a peer that shows it, with its own exit status.
TEST_F(CliTest, FailuresExitWithTheStatusOfTheirClass) {
  // error may be nullptr where just the class matters and the text is left open. Otherwise it
  // holds PEER, and for a tunnel ORIGIN, which are replaced by the real addresses once the ports
  // are known.
  struct Case {
    const char* name;
    std::string reply;  // the scripted proxy's answer to the first request
    bool https;
    TFailureClass expected;
    const char* error;
    const char* out = "";  // what reached standard output before the failure
  };
  // The last row announces 10 bytes and sends the 5 of "hello", hence "5 of 10" in the message and
  // "hello" on standard output. An empty reply means that the proxy closes right after reading the
  // request.
  const Case cases[] = {
      {"CONNECT refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", true,
       fcConnectRefused, "Error: HTTP/1.1 403 Forbidden. (CONNECT ORIGIN via PEER)\n"},
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\nContent-Length: 0\r\n\r\n", false,
       fcErrorStatus, "Error: HTTP/1.1 302 Found. (reply from PEER)\n"},
      {"no status line", "SSH-2.0-OpenSSH\r\n\r\n", false, fcBadReply, nullptr},
      {"closed before a reply", "", false, fcBadReply, nullptr},
      // A body cut short is a failure, not a success with what arrived: the streamed bytes are
      // out already, the run ends with the error and its status.
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, fcBadReply,
       "Error: The reply body ended after 5 of 10 bytes. (reply body from PEER)\n", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer proxy;
    proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send(c.reply).Close();
    std::vector<std::string> args = {"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()),
                                     "--url", c.https ? S().nginx.TlsUrl(kPath) : Origin()};
    CliRun run = Cli(args);
    EXPECT_EQ(run.status, ExitStatusOf(c.expected)) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.error != nullptr) {
      std::string error = c.error;
      // Every row with an error text contains PEER, so the position is used unchecked. A new row
      // without it would make replace throw.
      error.replace(error.find("PEER"), 4, "127.0.0.1:" + std::to_string(proxy.Port()));
      if (auto at = error.find("ORIGIN"); at != std::string::npos) {
        error.replace(at, 6, PeerOf(S().nginx.TlsUrl(kPath)));
      }
      EXPECT_EQ(run.err, error);
    }
  }
}

// The error line names the step that failed and its peer after the failure's own message; a
// time-out names them in its message already, and they are not said twice.
TEST_F(CliTest, ErrorLineNamesTheFailedStepAndItsPeer) {
  struct Case {
    const char* name;
    // Scripts the proxy; false leaves no proxy listening.
    std::function<bool(test::ScriptedServer&)> script;
    bool https;
    // A text that starts with "Error: " is compared as the complete line. The others are endings,
    // for the row whose first part comes from the TLS library.
    const char* error;  // PEER is the proxy, ORIGIN the https origin's host:port
  };
  const std::string tls_url = S().nginx.TlsUrl(kPath);
  const std::string after_scheme = tls_url.substr(tls_url.find("//") + 2);
  const std::string origin = after_scheme.substr(0, after_scheme.find('/'));
  const Case cases[] = {
      {"refused proxy", [](test::ScriptedServer&) { return false; }, false,
       "Error: Socket Error # 10061: Connection refused. (TCP connect to PEER)\n"},
      {"silent proxy",
       [](test::ScriptedServer& proxy) {
         proxy.OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
         return true;
       },
       false, "Error: Read Timeout (reply from PEER).\n"},
      {"CONNECT 403",
       [](test::ScriptedServer& proxy) {
         proxy.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
             .Close();
         return true;
       },
       true, "Error: HTTP/1.1 403 Forbidden. (CONNECT ORIGIN via PEER)\n"},
      {"TLS refused",
       [](test::ScriptedServer& proxy) {
         // The script lets the tunnel open and waits for 0x16, the record type that starts a TLS
         // handshake. The 64 letters it then sends are no TLS record, so the handshake fails after
         // the proxy has done its part.
         proxy.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 Connection established\r\n\r\n")
             .ExpectUntil("\x16")  // the ClientHello's first byte
             .Send(std::string(64, 'x'))
             .Close();
         return true;
       },
       true, " (TLS handshake with ORIGIN)\n"},
      {"origin error status",
       [](test::ScriptedServer& proxy) {
         proxy.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 500 Origin Broke\r\nContent-Length: 0\r\n\r\n")
             .Close();
         return true;
       },
       false, "Error: HTTP/1.1 500 Origin Broke. (reply from PEER)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer proxy;
    const test::RefusingPort refusing;
    // The script must run before the port is chosen, because its return value decides. The row
    // without a proxy gets the refusing port, and the scripted server stays unused.
    const int port = c.script(proxy) ? proxy.Port() : refusing.Port();
    CliRun run = Cli({"--proxy", "127.0.0.1:" + std::to_string(port), "--timeout", "500", "--url",
                      c.https ? tls_url : Origin()});
    std::string error = c.error;
    if (auto at = error.find("PEER"); at != std::string::npos)
      error.replace(at, 4, "127.0.0.1:" + std::to_string(port));
    if (auto at = error.find("ORIGIN"); at != std::string::npos) error.replace(at, 6, origin);
    if (error.starts_with("Error: ")) {
      EXPECT_EQ(run.err, error);
    } else {
      // What OpenSSL says about the broken handshake is left open; the line still has to begin as
      // an error and end with the step and its peer.
      EXPECT_TRUE(run.err.starts_with("Error: ") && run.err.ends_with(error)) << run.err;
    }
  }
}

// The -v trace stays readable: no close of a connection that never opened, a long error page
// cut to its first 4096 bytes with the rest counted.
TEST_F(CliTest, TraceShowsNoCloseBeforeAConnectionAndCutsALongErrorPage) {
  const test::RefusingPort refusing;
  CliRun refused =
      Cli({"--proxy", "127.0.0.1:" + std::to_string(refusing.Port()), "--url", Origin(), "-v"});
  EXPECT_EQ(refused.status, ExitStatusOf(fcProxyUnreachable));
  EXPECT_EQ(refused.err.find("Disconnect"), std::string::npos) << refused.err;

  // The page is exactly 4096 letters "a" followed by 5000 letters "b", 9096 bytes in all. The cut
  // falls on the border, so the shown part may contain no "b" from the page, and 5000 is the
  // number to be reported.
  const std::string page = std::string(4096, 'a') + std::string(5000, 'b');
  test::ScriptedServer proxy;
  proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n" + page)
      .Close();
  CliRun run =
      Cli({"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--url", Origin(), "-v"});
  EXPECT_EQ(run.status, ExitStatusOf(fcErrorStatus));
  EXPECT_NE(run.err.find("! error body:\n" + std::string(4096, 'a') +
                         "\n! (5000 more bytes of the error body not shown)\n"),
            std::string::npos)
      << run.err.substr(0, 300);
  // Four letters in a row are looked for, because a single "b" occurs in the trace's own words,
  // such as "body".
  EXPECT_EQ(run.err.find("bbbb"), std::string::npos);
  // Opened and closed once: one pair of close lines.
  EXPECT_NE(run.err.find("* Disconnected."), std::string::npos) << run.err.substr(0, 300);
}

// A proxy that reflects the query and the credentials it was sent: in its status line, a
// header, and an error page that echoes them (cut right inside the token where the shown part
// ends). The -v trace and the error line show none of them, in any encoding.
TEST_F(CliTest, TraceMasksTheSecretsAServerEchoes) {
  const std::string token = kToken;
  // 4086 letters fill the page up to 10 bytes before the cut at 4096, so the cut falls inside the
  // 32-character token. If the page were cut first and masked afterwards, the remaining 10
  // characters would no longer match the token and would be shown.
  const std::string page = std::string(4096 - 10, 'a') + token + " pw=q%26z+x; " +
                           "Basic dXNlcjpxJnogeA== <i>q&amp;z x</i>\n";
  test::ScriptedServer proxy;
  proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 403 Denied " + token + "\r\nLocation: http://x/?autenticacao=" + token +
            "&p=q%26z%20x\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n" + page)
      .Close();
  // The password contains "&" and a space, two characters that are written differently in a URL,
  // in a form and in HTML. The page and the header echo it in several of these spellings.
  CliRun run = Cli({"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--url", Origin(),
                    "--user", "user", "--password-stdin", "-v"},
                   "q&z x\n");
  EXPECT_EQ(run.status, ExitStatusOf(fcErrorStatus)) << run.err;
  // The first 10 characters of the token are listed separately for the cut in the page. "q%26z" is
  // the common part of the spellings with "+" and with "%20", so one entry covers both.
  for (const std::string& secret : {token, token.substr(0, 10), std::string("q&z x"),
                                    std::string("q%26z"), std::string("dXNlcjpxJnogeA==")}) {
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " in:\n" << run.err;
  }
  // The text around the secret stays, so the trace remains useful: the status and its reason can
  // still be read.
  EXPECT_NE(run.err.find("< HTTP/1.1 403 Denied ****"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("< Location: http://x/?autenticacao=****&p=****"), std::string::npos);
  EXPECT_NE(run.err.find("Error: HTTP/1.1 403 Denied ****."), std::string::npos);
  // Masked before the cut: the token at the end of the part shown is masked whole.
  EXPECT_NE(run.err.find(std::string(4096 - 10, 'a') + "****"), std::string::npos);
}

// Failures against loopback peers, each ending in a different step: the exit status is the
// class of that step, and the trace's failed-at line names the step and its peer.
TEST_F(CliTest, EachFailedStepExitsWithItsClassAndIsNamedByTheTrace) {
  // Short limits, so that the silent peers cost little.
  const std::string settings = S().dir.Write(
      "short.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                       "\nDefaultProxyPassword=qzx\nConnectTimeout=500\nReadTimeout=500\n");
  const std::string connected = "HTTP/1.1 200 Connection established\r\n\r\n";
  // kSocks: squid behind the scripted SOCKS server; kThroughSocks: the scripted origin behind
  // microsocks, without a proxy.
  enum TRoute { kProxy, kDirect, kSocks, kThroughSocks, kSquid };
  struct Case {
    const char* name;
    // Scripts the peer; nullptr leaves nothing listening on its port.
    std::function<void(test::Script&)> script;
    TRoute route;
    bool https;
    TFailureClass expected;
    const char* failed_at;  // PEER is the scripted peer, ORIGIN the https origin
  };
  // The class follows the step and not the symptom. A silent peer gives a time-out when it owes a
  // reply, also to CONNECT, but an unreachable proxy during the SOCKS handshake and a TLS refusal
  // during the TLS handshake.
  const Case cases[] = {
      {"refused proxy", nullptr, kProxy, false, fcProxyUnreachable,
       "proxy connect (TCP connect to PEER)"},
      {"refused origin", nullptr, kDirect, false, fcProxyUnreachable,
       "origin connect (TCP connect to PEER)"},
      {"silent SOCKS server", [](test::Script& s) { s.StayOpen(); }, kSocks, false,
       fcProxyUnreachable, "proxy connect (SOCKS handshake with PEER)"},
      {"SOCKS server resets", [](test::Script& s) { s.ExpectBytes(3).Reset(); }, kSocks, false,
       fcProxyUnreachable, "proxy connect (SOCKS handshake with PEER)"},
      {"silent to CONNECT", [](test::Script& s) { s.ExpectUntil("\r\n\r\n").StayOpen(); }, kProxy,
       true, fcTimeout, "CONNECT ORIGIN via PEER"},
      {"CONNECT 403",
       [](test::Script& s) {
         s.ExpectUntil("\r\n\r\n").Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
       },
       kProxy, true, fcConnectRefused, "CONNECT ORIGIN via PEER"},
      {"tunnel, then a silent origin",
       [&](test::Script& s) { s.ExpectUntil("\r\n\r\n").Send(connected).StayOpen(); }, kProxy, true,
       fcTlsRefused, "TLS handshake with ORIGIN"},
      {"tunnel, then no TLS",
       [&](test::Script& s) {
         s.ExpectUntil("\r\n\r\n").Send(connected).ExpectUntil("\x16").Send(std::string(64, 'x'));
       },
       kProxy, true, fcTlsRefused, "TLS handshake with ORIGIN"},
      {"tunnel, then a reset",
       [&](test::Script& s) {
         s.ExpectUntil("\r\n\r\n").Send(connected).ExpectUntil("\x16").Reset();
       },
       kProxy, true, fcTlsRefused, "TLS handshake with ORIGIN"},
      {"silent https origin", [](test::Script& s) { s.StayOpen(); }, kDirect, true, fcTlsRefused,
       "TLS handshake with PEER"},
      {"silent proxy", [](test::Script& s) { s.ExpectUntil("\r\n\r\n").StayOpen(); }, kProxy, false,
       fcTimeout, "proxy reply (reply from PEER)"},
      {"silent origin", [](test::Script& s) { s.ExpectUntil("\r\n\r\n").StayOpen(); }, kDirect,
       false, fcTimeout, "origin reply (reply from PEER)"},
      {"silent origin behind SOCKS", [](test::Script& s) { s.ExpectUntil("\r\n\r\n").StayOpen(); },
       kThroughSocks, false, fcTimeout, "origin reply (reply from PEER)"},
      {"proxy resets after the request", [](test::Script& s) { s.ExpectUntil("\r\n\r\n").Reset(); },
       kProxy, false, fcBadReply, "proxy reply (reply from PEER)"},
      {"origin's error in the tunnel", nullptr, kSquid, true, fcErrorStatus,
       "origin reply (reply from ORIGIN)"},
  };
  // The path does not exist on the origin, so the row that goes through squid completes its
  // handshake and then gets a 404. The other tunnel rows end before the origin is asked for
  // anything.
  const std::string tls_url = S().nginx.TlsUrl("/missing");
  test::MicrosocksServer socks;
  socks.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer peer;
    // A row without a script gets the refusing port instead; the row routed through the shared
    // squid uses neither of the two.
    if (c.script) c.script(peer.OnConnection(0));
    const test::RefusingPort refusing;
    const std::string port = std::to_string(c.script ? peer.Port() : refusing.Port());
    const std::string at = "127.0.0.1:" + port;
    // RunCli is called directly below, because Cli would put the suite's settings with their
    // longer time-out in front.
    std::vector<std::string> args = {"--settings", settings, "-v"};
    std::string url = c.https ? tls_url : Origin();
    switch (c.route) {
      case kProxy:
        args.insert(args.end(), {"--proxy", at});
        break;
      case kDirect:
      case kThroughSocks:
        args.insert(args.end(), {"--proxy", ""});
        if (c.route == kThroughSocks) {
          args.insert(args.end(), {"--socks5", "127.0.0.1:" + std::to_string(socks.Port())});
        }
        // Without an HTTP proxy the scripted peer itself is the origin, so the URL is built from
        // its address. That is why these rows name PEER and not ORIGIN as the failed peer.
        url = (c.https ? "https://" : "http://") + at + "/";
        break;
      case kSocks:
        // The squid address is valid but is not reached: the scripted SOCKS server stands before
        // it and fails first, and it is the peer the trace has to name.
        args.insert(args.end(),
                    {"--proxy", "127.0.0.1:" + std::to_string(S().squid.Port()), "--socks5", at});
        break;
      case kSquid:
        // The handshake has to succeed in this row, or the run would end as a TLS refusal before
        // the origin could send its error status.
        args.insert(args.end(), {"--proxy", "127.0.0.1:" + std::to_string(S().squid.Port()),
                                 "--ca-file", S().ca.CaCert()});
        break;
    }
    args.insert(args.end(), {"--url", url});
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunCli(args, in, out, err);
    EXPECT_EQ(status, ExitStatusOf(c.expected)) << err.str();
    std::string failed_at = std::string("! failed at: ") + c.failed_at + "\n";
    if (auto found = failed_at.find("PEER"); found != std::string::npos)
      failed_at.replace(found, 4, at);
    // ORIGIN comes from the https address and not from the URL of the row; the rows that use the
    // word are those that keep this address.
    if (auto found = failed_at.find("ORIGIN"); found != std::string::npos)
      failed_at.replace(found, 6, PeerOf(tls_url));
    EXPECT_NE(err.str().find(failed_at), std::string::npos) << failed_at << "in:\n" << err.str();
  }
}

// The numbers are written out and not taken from the constants, since scripts depend on them:
// renumbering a class must break this test.
TEST_F(CliTest, VersionAndHelpNameTheExitStatuses) {
  CliRun version = Cli({"--version"});
  EXPECT_EQ(version.status, kExitSuccess);
  EXPECT_TRUE(version.out.starts_with("proxytest-cli ")) << version.out;
  CliRun help = Cli({"--help"});
  for (const char* line :
       {"   3  proxy unreachable", "   4  name not resolved", "   5  proxy authentication refused",
        "   6  CONNECT refused", "   7  TLS refused", "   8  time-out", "   9  error status",
        "  10  bad reply"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  // --proxy takes a proxy reached over TLS, and the help says so.
  EXPECT_NE(help.out.find("https://HOST:PORT (Servidor"), std::string::npos) << help.out;
}

// On a terminal the password is asked for and not echoed; python's pty gives the terminal.
// --password-stdin asks for the proxy's password, a --user the settings hold no password for
// names the user and the proxy.
TEST_F(CliTest, PasswordFromATerminalIsAskedForWithEchoOff) {
  // The first argument is the prompt, and the rest is the program with its options. The password
  // is written after the prompt has been seen, as input sent earlier could be echoed before echo
  // is switched off. On Linux, reading a terminal whose other side has closed raises OSError,
  // which ends the loop. The child's exit status is passed on.
  const std::string driver = R"(
import os, pty, sys
prompt = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen = b""
while prompt not in seen:
    seen += os.read(fd, 1024)
os.write(fd, b"qzx\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
status = os.waitpid(pid, 0)[1]
sys.stdout.write(seen.decode("utf-8", "replace"))
sys.exit(os.waitstatus_to_exitcode(status))
)";
  // These settings belong to another user and hold a password that squid would refuse. If the
  // program used it for vek instead of asking, the prompt would not appear.
  const std::string other_user =
      S().dir.Write("other-user.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                          "\nDefaultProxyPassword=not-vek's\nProxyUser=alice\n");
  const std::string proxy = "127.0.0.1:" + std::to_string(S().squid_auth.Port());
  struct Case {
    std::string settings;
    std::string option;
    std::string prompt;
  };
  const Case cases[] = {
      {S().settings, "--password-stdin", "Proxy password: "},
      {other_user, "--user=vek", "Password for vek at " + proxy + ": "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/usr/bin/python3",    "-c",         driver,     c.prompt,
                                     PROXYTEST_CLI_PROGRAM, "--settings", c.settings, c.option};
    for (const std::string& arg : Via(S().squid_auth, Origin()))
      args.push_back(arg);
    test::CommandResult run = test::RunCommand(args);
    EXPECT_EQ(run.exitCode, 0) << c.option << "\n" << run.output;
    EXPECT_NE(run.output.find(c.prompt), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("GET " + GetQuery()), std::string::npos) << run.output;
    // The output includes what the terminal echoed, so the password would show up here if echo had
    // been left on while it was typed.
    EXPECT_EQ(run.output.find("qzx"), std::string::npos) << run.output;
  }
}

// The built program itself: streams and exit statuses as a shell sees them.
TEST_F(CliTest, TheProgramExitsWithItsStatuses) {
  // The path comes in as a macro from the build. The ASSERT on the next line makes a missing
  // binary fail with its path and not with a puzzling exit code further down.
  std::string program = PROXYTEST_CLI_PROGRAM;
  ASSERT_TRUE(std::filesystem::exists(program)) << program;

  test::CommandResult ok =
      test::RunCommand({program, "--settings", S().settings, "--proxy", "127.0.0.1", "--port",
                        std::to_string(S().squid.Port()), "--url", Origin()});
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_EQ(ok.output, "GET " + GetQuery() + " text/html ");

  test::CommandResult failed =
      test::RunCommand({program, "--settings", S().settings, "--proxy", "127.0.0.1", "--port",
                        std::to_string(S().squid.Port()), "--url", Origin("/missing")});
  // The literal 9 is the number the help prints for an error status; it checks that the status
  // passes through the real process exit unchanged.
  EXPECT_EQ(failed.exitCode, 9);
  EXPECT_EQ(failed.output, "Error: HTTP/1.1 404 Not Found. (reply from 127.0.0.1:" +
                               std::to_string(S().squid.Port()) + ")\n");

  test::CommandResult settings = test::RunCommand({program, "--settings", "/nonexistent/s.ini"});
  EXPECT_EQ(settings.exitCode, kExitSettings);
  EXPECT_EQ(settings.output, "proxytest-cli: Cannot read the settings file /nonexistent/s.ini\n");

  // A password as an argument is refused as a usage error, and the message must not repeat the
  // value, or the refusal itself would disclose it.
  test::CommandResult usage = test::RunCommand({program, "--password", "qzx"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.output.find("never given as an argument"), std::string::npos);
  EXPECT_EQ(usage.output.find("qzx"), std::string::npos);
}

// Out of descriptors the run fails here, not at a hop: exit status 1, the system's reason named,
// no step blamed. The output file takes the last descriptor the limit leaves.
TEST_F(CliTest, RunningOutOfDescriptorsIsALocalFailure) {
  test::TempDir dir{"proxytest-cli-descriptors"};
  const std::string command = std::string(PROXYTEST_CLI_PROGRAM) + " --settings " + S().settings +
                              " --proxy 127.0.0.1 --port " + std::to_string(S().squid.Port()) +
                              " --url " + Origin() + " -o " + dir.File("body");
  // The limit of 4 allows descriptors 0 to 3. Standard input, output and error take three and the
  // -o file the fourth, so creating the socket fails. The limit is set in the shell, and the
  // program inherits it.
  test::CommandResult run = test::RunCommand(
      {"/bin/bash", "-c", "ulimit -n 4 && { " + command + "; echo \"status $?\"; } 2>&1"});
  EXPECT_EQ(run.output, "Error: Cannot allocate socket. Too many open files.\nstatus 1\n");
}

// A body that cannot be written is a failure, however well the exchange went: a full disk
// (standard output or -o on /dev/full) and a reader that went away (a closed pipe) each end
// in the error line and exit status 1.
TEST_F(CliTest, BodyThatCannotBeWrittenFailsTheRun) {
  const std::string program = PROXYTEST_CLI_PROGRAM;
  // The command is left without a URL so that each row can add the small or the large one, and its
  // own redirection after that.
  std::string command = program + " --settings " + S().settings + " --proxy 127.0.0.1 --port " +
                        std::to_string(S().squid.Port());
  const std::string small = " --url " + Origin();
  const std::string large = " --url " + Origin("/large");
  // Small and large bodies are both tried because a buffered stream can report a failed write
  // late: a small body may fail just at the final flush, a large one while it is still arriving.
  const struct {
    const char* label;
    std::string shell;
    std::string error;
  } cases[] = {
      {"standard output on a full disk", command + small + " >/dev/full",
       "Error: Cannot write the body: No space left on device.\nstatus 1\n"},
      {"a large body on a full disk", command + large + " >/dev/full",
       "Error: Cannot write the body: No space left on device.\nstatus 1\n"},
      {"-o on a full disk", command + small + " -o /dev/full",
       "Error: Cannot write the body: No space left on device.\nstatus 1\n"},
      {"a reader that stops early", command + large + " | head -c 10 >/dev/null",
       "Error: Cannot write the body: Broken pipe.\nstatus 1\n"},
  };
  for (const auto& row : cases) {
    // In the row with a pipe, $? would be the status of head; PIPESTATUS[0] is the program's own.
    // A process killed by SIGPIPE would show 141 and print nothing, so the expected line and
    // status 1 require that the write returns an error instead.
    test::CommandResult run = test::RunCommand(
        {"/bin/bash", "-c", "{ " + row.shell + "; echo \"status ${PIPESTATUS[0]}\"; } 2>&1"});
    EXPECT_EQ(run.output, row.error) << row.label;
  }
}

}  // namespace
}  // namespace proxytest
