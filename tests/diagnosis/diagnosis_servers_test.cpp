// The diagnose run against real servers on loopback: a table of environments, each row the
// verdict and the failing hop it must give; the JSON of them all follows its schema; a batch
// over all of them at once gives the same verdicts as one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "cli/diagnosis_cli.h"
#include "diagnosis/diagnosis_batch.h"
#include "diagnosis/diagnosis_report.h"
#include "diagnosis/diagnosis_run.h"
#include "tests/support/child_process.h"
#include "tests/support/dante_server.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/loopback.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tinyproxy_server.h"

namespace proxytest {
namespace {

// Both this and the password below go into the settings of each run, and the tests then search the
// reports for them. They must be strings that nothing else in a report could contain by chance.
constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
// The password of the proxy users the servers know, and also the default proxy password of the
// settings. A row that wants a refusal must give another string.
constexpr const char* kPassword = "qzx-diag-9";
constexpr const char* kServicePath = "/services/ws_vek/licenca_vek.php";
// The block page comes with status 200, like the licence reply at the other path, so the status
// alone cannot tell them apart.
constexpr const char* kBlockPath = "/blocked/licenca_vek.php";
// Short, so the silent port costs little; loopback answers come in milliseconds.
constexpr int32_t kTimeoutMs = 1500;

// The settings of the runs made in this process. The command line tests write the same two values
// to a settings.ini instead, so a change here needs the same change there.
TSettings Settings() {
  TSettings settings;
  settings.AccessToken = kToken;
  settings.DefaultProxyPassword = kPassword;
  return settings;
}

// Every server of the table, started once for the suite.
struct Environments {
  // Members are built in this order and destroyed in reverse, so the CA outlives the servers that
  // are given its certificates and keys.
  test::TestCa ca;
  test::NginxServer nginx;
  test::SquidServer squid;
  test::SquidServer squid_basic;
  test::SquidServer squid_port_rule;
  // A CA apart from ca: what squid_bump signs with it is untrusted for a run that is given ca's
  // file alone. Its common name is part of the expected verdicts.
  test::TestCa bump_ca{"proxytest inspecting CA"};
  test::SquidServer squid_bump;
  test::SquidServer squid_digest;
  test::SquidServer squid_ntlm_basic;
  // Declared before squid_negotiate, which takes its principal, keytab and environment from the
  // realm, so the realm is also destroyed after it.
  test::KerberosRealm realm;
  test::SquidServer squid_negotiate;
  test::SquidServer squid_tls;       // reached over TLS (https_port)
  test::NginxServer nginx_deep;      // a chain of 12 intermediates
  test::NginxServer nginx_san_less;  // a certificate without subject alternative names
  test::TinyproxyServer tinyproxy;
  test::DanteServer dante;
  test::MicrosocksServer microsocks;
  test::ScriptedServer silent;
  // Two ports that refuse connections, for two roles: this one is used as a proxy, origin_down as
  // the service behind a working proxy.
  test::RefusingPort nothing_listens;
  test::RefusingPort origin_down;

  // Configures and starts the servers one after another; each gets its options before its Start.
  // If one throws, the members already built are destroyed and SetUpTestSuite keeps the message.
  Environments() {
    nginx.AddBody(kServicePath, "Licenca valida para TAVORIN (GET).\n");
    nginx.AddBody(kBlockPath,
                  "<!DOCTYPE html><html><head><title>Acesso bloqueado</title></head>"
                  "<body><h1>This site is blocked by the company's policy.</h1></body></html>",
                  200, {}, "text/html");
    // One server certificate from ca serves here and at squid_tls below. That makes the service
    // and the TLS proxy share a CA, which one row of the table depends on.
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    squid.Start();
    squid_basic.RequireBasicAuth("vek", kPassword);
    squid_basic.Start();
    // Squid applies the deny when both ACLs match, so it refuses CONNECT to nginx's TLS port and
    // leaves plain requests alone. nginx is started earlier, as the rule needs its port number.
    squid_port_rule.AddConfig("acl blocked_port port " + std::to_string(nginx.TlsPort()) +
                              "\nhttp_access deny CONNECT blocked_port");
    squid_port_rule.Start();
    // The first two arguments are the CA that signs the replacement certificates; the third is the
    // CA that issued the certificate of nginx.
    squid_bump.EnableSslBump(bump_ca.CaCert(), bump_ca.CaKey(), ca.CaCert());
    squid_bump.Start();
    squid_digest.RequireDigestAuth("vek", kPassword);
    // The wrong password goes with a user of its own: see AddDigestUser.
    squid_digest.AddDigestUser("ana", kPassword);
    squid_digest.Start();
    // NTLM is set up before Basic, and a test below expects the proxy's offer to read "NTLM,
    // Basic" in that order.
    squid_ntlm_basic.RequireNtlmAuth();
    squid_ntlm_basic.RequireBasicAuth("vek", kPassword);
    squid_ntlm_basic.Start();
    realm.Start();
    // The table's runs happen inside this process, so the Kerberos setup has to apply to it and
    // not just to the squid that checks the tickets. The Negotiate rows give no user and no
    // password.
    realm.UseInThisProcess();
    squid_negotiate.RequireNegotiateAuth(realm.ServicePrincipal(), realm.KeytabPath(),
                                         realm.ServerEnvironment());
    squid_negotiate.Start();
    squid_tls.ListenTls(ca.ServerCert(), ca.ServerKey());
    squid_tls.Start();
    nginx_deep.AddBody(kServicePath, "Licenca valida (a deep chain).\n");
    // The deep chain and the certificate without alternative names are both used with the same
    // server key as the ordinary certificate.
    nginx_deep.EnableTls(ca.DeepChainCert(), ca.ServerKey());
    nginx_deep.Start();
    nginx_san_less.AddBody(kServicePath, "Licenca valida (by its common name).\n");
    nginx_san_less.EnableTls(ca.SanLessCert(), ca.ServerKey());
    nginx_san_less.Start();
    tinyproxy.Start();
    dante.Start();
    microsocks.Start();
    // The connection is taken and kept open with no reply, so a run gets past the TCP connect and
    // then waits out its limit at the next hop.
    silent.DefaultScript().StayOpen();
  }
};

// Null until SetUpTestSuite has run. Rows and RequestOf read it, so they may be called from a test
// body but not while static objects are initialised.
Environments* env = nullptr;
std::string* setup_error = nullptr;

// The servers are shared by all tests of the suite through env. A test that needs a proxy set up
// differently starts one of its own, as the one with the front squid does, and leaves these
// unchanged.
class DiagnosisServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      // When the constructor throws, the assignment does not happen: env stays null and
      // setup_error holds the reason. So at most one of the two pointers is set.
      env = new Environments();
    } catch (const std::exception& error) {
      setup_error = new std::string(error.what());
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after a setup that failed. Both
    // pointers are reset so that a repeated suite starts from the same state.
    delete env;
    env = nullptr;
    delete setup_error;
    setup_error = nullptr;
  }
  // A server that cannot start fails every test with its reason (scripts/setup for a
  // missing program); none is skipped.
  void SetUp() override {
    // The streamed message is evaluated when the assertion fails, that is when setup_error is set,
    // so the null pointer is not dereferenced in the good case.
    ASSERT_EQ(setup_error, nullptr) << *setup_error;
    ASSERT_NE(env, nullptr);
  }
};

// The report against its published schema, with Debian's python3-jsonschema.
void ExpectValidReport(const std::string& path) {
  test::CommandResult result =
      test::RunCommand({"/usr/bin/python3", "-c",
                        "import json, sys, jsonschema\n"
                        "jsonschema.validate(json.load(open(sys.argv[2])), "
                        "json.load(open(sys.argv[1])))\n",
                        PROXYTEST_SOURCE_DIR "/docs/diagnosis-report.schema.json", path});
  // jsonschema raises an exception on a mismatch, which ends python3 with a nonzero status and its
  // traceback in the output. With -c, argv[1] is the schema and argv[2] the report.
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Rows are filled by position, so the order of the fields matters. The four with defaults come
// last and a row may stop at the verdict; to set direct, it must also spell out proxy, timed_out
// and proxy_tls.
struct TRow {
  const char* name;
  // The port of the proxy; the port of the service is part of url.
  int port;
  std::string url;
  const char* user;
  const char* password;
  // The CA file added for the service's certificate; empty adds none. The CA for a TLS proxy is
  // chosen by proxy_tls instead.
  std::string ca_file;
  const char* failing;  // step id, or "" for reachable
  std::string verdict;  // text the verdict line holds
  const char* proxy = "127.0.0.1";
  bool timed_out = false;  // the hop failed because nothing came in time
  bool proxy_tls = false;  // the proxy is given as https:// (its CA: the test CA)
  bool direct = false;     // --diagnose-direct: the service may be reached without the proxy
};

// Built anew on each call, because the ports and URLs are those of the running servers. Other
// tests rely on positions: row 0 must stay the open squid over http, and row 1 an https one, which
// warms up TLS for the batch.
std::vector<TRow> Rows() {
  // The same page of the same nginx over both schemes. The https rows verify its certificate, so
  // their result also depends on the CA file in the row.
  const std::string http = env->nginx.Url(kServicePath);
  const std::string https = env->nginx.TlsUrl(kServicePath);
  const std::string ca = env->ca.CaCert();
  // Two rows may differ in a single field and expect different hops. The open squid with https is
  // reachable when ca is given; with an empty CA file it fails at tls_handshake, and with direct
  // set the verdict there also says whose CA it is.
  return {
      {"squid open, http", env->squid.Port(), http, "", "", "", "", "reachable"},
      {"squid open, https", env->squid.Port(), https, "", "", ca, "", "reachable"},
      {"squid Basic", env->squid_basic.Port(), https, "vek", kPassword, ca, "", "reachable"},
      {"squid Basic, wrong password", env->squid_basic.Port(), http, "vek", "wrong", "",
       "authentication", "the proxy asks for Basic, and the password for vek was refused"},
      {"squid Basic, no user", env->squid_basic.Port(), https, "", "", ca, "authentication",
       "no user name was given"},
      {"squid Digest", env->squid_digest.Port(), http, "vek", kPassword, "", "", "reachable"},
      {"squid Digest, wrong password", env->squid_digest.Port(), http, "ana", "wrong", "",
       "authentication", "the proxy asks for Digest, and the password for ana was refused"},
      {"squid NTLM and Basic", env->squid_ntlm_basic.Port(), https, "CORP\\vek", kPassword, ca, "",
       "reachable"},
      // The ticket is for HTTP/localhost: the proxy is named so, or Kerberos has no ticket.
      {"squid Negotiate", env->squid_negotiate.Port(), https, "", "", ca, "", "reachable",
       "localhost"},
      {"squid Negotiate, proxy named by its address", env->squid_negotiate.Port(), http, "", "", "",
       "authentication",
       "the proxy asks for Negotiate, and Kerberos gave no ticket for HTTP@127.0.0.1"},
      {"squid refusing CONNECT to the port", env->squid_port_rule.Port(), https, "", "", ca,
       "connect", "a port rule"},
      {"squid, origin down", env->squid.Port(),
       "http://127.0.0.1:" + std::to_string(env->origin_down.Port()) + kServicePath, "", "", "",
       "service_reply", "the proxy could not connect to 127.0.0.1:"},
      // Nothing tells a service's own CA from an inspecting proxy's: both are named.
      {"squid, untrusted certificate", env->squid.Port(), https, "", "", "", "tls_handshake",
       "TLS handshake with the service: the certificate presented for localhost is issued by "
       "\"CN=proxytest test CA\", which is not trusted: the service's own CA, or a proxy that "
       "inspects TLS"},
      // Without the proxy the service presents the same certificate: its own CA.
      {"squid, untrusted certificate, compared directly", env->squid.Port(), https, "", "", "",
       "tls_handshake",
       "TLS handshake with the service: the certificate of localhost was refused: unable to get "
       "local issuer certificate (certificate \"CN=localhost\", issued by \"CN=proxytest test "
       "CA\"); without the proxy the service presents the same certificate, so \"CN=proxytest "
       "test CA\" is the service's own CA, not a proxy's",
       "127.0.0.1", false, false, true},
      {"squid-openssl inspecting TLS", env->squid_bump.Port(), https, "", "", ca, "tls_handshake",
       "the certificate presented for localhost is issued by \"CN=proxytest inspecting CA\", "
       "which is not trusted: the service's own CA, or a proxy that inspects TLS"},
      // Without the proxy the service presents another certificate: the proxy's re-signing.
      {"squid-openssl inspecting TLS, compared directly", env->squid_bump.Port(), https, "", "", ca,
       "tls_handshake",
       "the proxy at 127.0.0.1:" + std::to_string(env->squid_bump.Port()) +
           " appears to inspect TLS: the certificate presented for localhost is issued by "
           "\"CN=proxytest inspecting CA\", a CA this system does not trust; without the proxy "
           "the service presents another certificate",
       "127.0.0.1", false, false, true},
      // The service's certificate comes from the CA of the TLS proxy's own.
      {"squid over TLS, the service's certificate from the proxy's CA", env->squid_tls.Port(),
       https, "", "", "", "tls_handshake",
       "the proxy at localhost:" + std::to_string(env->squid_tls.Port()) +
           " appears to inspect TLS: the certificate presented for localhost is issued by "
           "\"CN=proxytest test CA\", a CA this system does not trust, the CA of the proxy's own "
           "certificate",
       "localhost", false, true},
      // Verified as the request verifies: a deep private chain is a good one.
      {"squid, a chain of 12 intermediates", env->squid.Port(),
       env->nginx_deep.TlsUrl(kServicePath), "", "", ca, "", "reachable"},
      {"squid, block page", env->squid.Port(), env->nginx.Url(kBlockPath), "", "", "",
       "service_reply", "(\"Acesso bloqueado\"), not the licence service's answer"},
      // The test certificate is for localhost: the proxy is named so.
      {"squid over TLS, https", env->squid_tls.Port(), https, "", "", ca, "", "reachable",
       "localhost", false, true},
      {"squid over TLS, http", env->squid_tls.Port(), http, "", "", "", "", "reachable",
       "localhost", false, true},
      {"squid over TLS given as plain http", env->squid_tls.Port(), http, "", "", "", "speaks_http",
       "answered with TLS, not HTTP"},
      {"plain squid given as https", env->squid.Port(), http, "", "", "", "speaks_http",
       "TLS to the proxy localhost:" + std::to_string(env->squid.Port()) + " failed", "localhost",
       false, true},
      {"tinyproxy", env->tinyproxy.Port(), https, "", "", ca, "", "reachable"},
      {"dante", env->dante.Port(), http, "", "", "", "speaks_http", "is a SOCKS 5 server"},
      {"microsocks", env->microsocks.Port(), http, "", "", "", "speaks_http",
       "answered like a SOCKS server"},
      {"nothing listens", env->nothing_listens.Port(), http, "", "", "", "tcp_connect",
       "was refused"},
      {"silent port", env->silent.Port(), http, "", "", "", "speaks_http", "said nothing in",
       "127.0.0.1", true},
  };
}

// Turns a row into the request for one run. It takes just the inputs of the row; name, failing,
// verdict and timed_out are left for ExpectRow.
TDiagnosisRequest RequestOf(const TRow& row) {
  TDiagnosisRequest request;
  request.Fields.Url = row.url;
  request.Fields.ProxyServer = row.proxy;
  request.Fields.ProxyOverTls = row.proxy_tls;
  // For any TLS proxy this is the table's own CA. A test whose proxy has a certificate from
  // another CA must replace it after this call.
  if (row.proxy_tls) request.ProxyCaFile = env->ca.CaCert();
  request.Fields.ProxyPort = std::to_string(row.port);
  request.Fields.ProxyUser = row.user;
  request.Fields.ProxyPassword = row.password;
  request.TimeoutMs = kTimeoutMs;
  request.CaFile = row.ca_file;
  request.ProxySource = "test";
  request.Direct = row.direct;
  return request;
}

// Checks one run against its row, for the runs made singly and for those of a batch. A failed
// ASSERT returns from this function alone, so the caller goes on with its next row.
void ExpectRow(const TRow& row, const TDiagnosis& run) {
  SCOPED_TRACE(row.name);
  const TCheckResult* failure = run.FirstFailure();
  const std::string verdict = run.Verdict();
  // An empty step id stands for a reachable route: no check may have failed. Otherwise the first
  // failure must be at the named step.
  if (row.failing[0] == '\0') {
    EXPECT_EQ(failure, nullptr) << DiagnosisText({run}, TReportSecrets());
  } else {
    // Fatal, because the lines below dereference the pointer.
    ASSERT_NE(failure, nullptr) << DiagnosisText({run}, TReportSecrets());
    EXPECT_STREQ(StepId(failure->Step), row.failing) << DiagnosisText({run}, TReportSecrets());
    // Whatever the hop, a failure must come with some advice; its wording is not checked here.
    EXPECT_FALSE(failure->Fix.empty());
  }
  EXPECT_NE(verdict.find(row.verdict), std::string::npos) << DiagnosisText({run}, TReportSecrets());
  // The exit status the README gives the failing hop.
  static const std::map<std::string, TFailureClass> kClasses = {
      {"", fcNone},
      {"resolve", fcNameNotResolved},
      {"tcp_connect", fcProxyUnreachable},
      {"speaks_http", fcBadReply},
      {"authentication", fcProxyAuthRefused},
      {"connect", fcConnectRefused},
      {"tls_handshake", fcTlsRefused},
      {"service_reply", fcErrorStatus}};
  // TLS with a proxy given as https:// is the TLS handshake's class, as for the request.
  const bool proxy_tls_refused = row.proxy_tls && std::string(row.failing) == "speaks_http";
  // The special cases go before the map. The silent port fails at speaks_http, which the map gives
  // as fcBadReply, but timed_out makes it fcTimeout; a plain squid given as https fails at the
  // same step with fcTlsRefused. The map's at() throws for an unlisted id, so a row with a new
  // step needs an entry.
  EXPECT_EQ(DiagnosisFailureClass(run), row.timed_out       ? fcTimeout
                                        : proxy_tls_refused ? fcTlsRefused
                                                            : kClasses.at(row.failing));
  // Every check of the route is there, in order, each ending one way or another.
  ASSERT_EQ(run.Checks.size(), 9u);
  // Position and step number must agree, because the tests below index Checks directly with values
  // such as dsAuthentication and dsTlsHandshake.
  for (size_t i = 0; i < run.Checks.size(); ++i)
    EXPECT_EQ(run.Checks[i].Step, static_cast<TDiagnosisStep>(i));
}

// The entries of a /proc folder: open descriptors, or threads.
int Entries(const char* folder) {
  // The count takes in "." and "..", and for the descriptor folder the one opendir itself holds:
  // three open files give 6. The surplus is the same each time, so compare two counts and do not
  // read one as a total. A folder that cannot be opened gives 0.
  int count = 0;
  if (DIR* entries = opendir(folder)) {
    while (readdir(entries) != nullptr)
      ++count;
    closedir(entries);
  }
  return count;
}

// Polls every 10 ms until the condition holds or the usual wait is over. The condition is tested
// before the clock, so it is tried at least once, and again after the last sleep even if that
// passed the deadline.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kWaitTimeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the rows one at a time and keeps all results, so that the single JSON report built from
// them puts each kind of outcome in the table before the schema.
TEST_F(DiagnosisServersTest, EachEnvironmentGivesItsVerdictAtItsHop) {
  std::vector<TDiagnosis> runs;
  for (const TRow& row : Rows()) {
    runs.push_back(TDiagnosisRun(Settings(), RequestOf(row)).Run());
    ExpectRow(row, runs.back());
  }

  // The writer is told which strings to keep out, then the finished text is searched for both.
  // Squid and the settings share the one password, so one entry covers them.
  TReportSecrets secrets;
  secrets.Add(kPassword);
  secrets.Add(kToken);
  test::TempDir dir{"proxytest-diagnosis"};
  const std::string json = DiagnosisJson(runs, secrets, ReportTimestamp());
  EXPECT_EQ(json.find(kPassword), std::string::npos);
  EXPECT_EQ(json.find(kToken), std::string::npos);
  // The same validation as ExpectValidReport, on a file written from the string just searched.
  test::CommandResult result = test::RunCommand(
      {"/usr/bin/python3", "-c",
       "import json, sys, jsonschema\n"
       "jsonschema.validate(json.load(open(sys.argv[2])), "
       "json.load(open(sys.argv[1])))\n",
       PROXYTEST_SOURCE_DIR "/docs/diagnosis-report.schema.json", dir.Write("report.json", json)});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(DiagnosisServersTest, ABatchOverAllGivesTheSameVerdictsAndLeavesNothingOpen) {
  // Kept in a vector because rows, requests and runs are matched by index below.
  const std::vector<TRow> rows = Rows();
  std::vector<TDiagnosisRequest> requests;
  for (const TRow& row : rows)
    requests.push_back(RequestOf(row));
  // Warm up what lives for the process (OpenSSL, the trust store) before counting.
  TDiagnosisRun(Settings(), requests[1]).Run();
  // Both counts are taken after the warm-up run and before the batch; taken earlier, what OpenSSL
  // keeps open for the process would look like a leak.
  const int descriptors = Entries("/proc/self/fd");
  const int threads = Entries("/proc/self/task");
  // Read after the batch has returned. It must then equal the number of rows, so the last progress
  // call has to report the full count.
  size_t last_progress = 0;
  std::vector<TDiagnosis> runs =
      RunDiagnosisBatch(Settings(), requests, 6, [&](size_t done) { last_progress = done; });
  ASSERT_EQ(runs.size(), rows.size());
  EXPECT_EQ(last_progress, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // runs[i] must belong to requests[i], in whatever order the jobs finished.
    ExpectRow(rows[i], runs[i]);
    // ExpectRow looks for a part of the verdict; this compares the whole text with that of a fresh
    // single run.
    EXPECT_EQ(runs[i].Verdict(), TDiagnosisRun(Settings(), requests[i]).Run().Verdict());
  }
  // The in-process silent server closes its side when it sees the client's close, on its own
  // thread: give it the usual wait.
  EXPECT_TRUE(Eventually([&] { return Entries("/proc/self/fd") <= descriptors; }))
      << Entries("/proc/self/fd") << " descriptors, " << descriptors << " before";
  // At most as many as before, not exactly as many: a thread left from earlier runs may also end
  // in the meantime, and that is no failure.
  EXPECT_TRUE(Eventually([&] { return Entries("/proc/self/task") <= threads; }))
      << Entries("/proc/self/task") << " threads, " << threads << " before";
}

// The password is wrong for Basic, yet the route is reachable, because one accepted scheme is
// enough. ExpectRow is not called, so the expectations in the row stay empty.
TEST_F(DiagnosisServersTest, EachOfferedSchemeIsTriedWithTheCredentials) {
  TRow row = {"squid NTLM and Basic",
              env->squid_ntlm_basic.Port(),
              env->nginx.Url(kServicePath),
              "vek",
              "wrong",
              "",
              "",
              ""};
  TDiagnosis run = TDiagnosisRun(Settings(), RequestOf(row)).Run();
  const TCheckResult& auth = run.Checks[dsAuthentication];
  // Gives the value of the first fact with that name. A missing fact comes back as "(none)", so
  // the comparison fails with a readable value.
  auto fact = [&](const std::string& name) {
    for (const auto& [key, value] : auth.Facts)
      if (key == name) return value;
    return std::string("(none)");
  };
  EXPECT_EQ(fact("asks for"), "NTLM, Basic");
  // squid's test NTLM helper takes any password; Basic checks it.
  EXPECT_EQ(fact("NTLM"), "the credentials of vek were accepted");
  // The refusal by Basic stays on record as a fact, although the check as a whole is ok and its
  // cause names NTLM.
  EXPECT_EQ(fact("Basic"), "the password for vek was refused");
  EXPECT_EQ(auth.Outcome, coOk);
  EXPECT_NE(auth.Cause.find("accepted with NTLM"), std::string::npos) << auth.Cause;
  EXPECT_EQ(run.FirstFailure(), nullptr) << run.Verdict();
}

// Trusted through the added CA file, the inspecting CA is named: as inspection when the
// service presents another certificate without the proxy, else with both readings.
TEST_F(DiagnosisServersTest, AnInspectingProxyWhoseCaIsTrustedIsStillNamed) {
  // The CA file is that of bump_ca, not of ca, so the re-signed certificate verifies and the
  // handshake succeeds. The subject of the test is what the check still says about it.
  TRow row = {"squid-openssl inspecting TLS, its CA trusted",
              env->squid_bump.Port(),
              env->nginx.TlsUrl(kServicePath),
              "",
              "",
              env->bump_ca.CaCert(),
              "",
              "reachable"};
  TDiagnosisRequest request = RequestOf(row);
  TDiagnosis run = TDiagnosisRun(Settings(), request).Run();
  EXPECT_EQ(run.FirstFailure(), nullptr) << run.Verdict();
  // Without a direct comparison the check cannot tell whose CA it is, so the text must give both
  // readings.
  EXPECT_EQ(run.Checks[dsTlsHandshake].Outcome, coOk);
  EXPECT_NE(run.Checks[dsTlsHandshake].Cause.find(
                "certificate verified only through the added CA file: \"CN=proxytest "
                "inspecting CA\" is the service's own CA, or a proxy's that inspects TLS"),
            std::string::npos)
      << run.Checks[dsTlsHandshake].Cause;

  // The same request, now allowed to reach the service without the proxy. The certificate seen
  // there comes from ca, not bump_ca, and the difference settles that the proxy inspects. The
  // check remains ok, as the certificate did verify.
  request.Direct = true;
  run = TDiagnosisRun(Settings(), request).Run();
  const TCheckResult& tls = run.Checks[dsTlsHandshake];
  EXPECT_EQ(tls.Outcome, coOk);
  EXPECT_NE(tls.Cause.find("certificate verified only through the added CA file: the proxy at "
                           "127.0.0.1:" +
                           std::to_string(env->squid_bump.Port()) + " appears to inspect TLS"),
            std::string::npos)
      << tls.Cause;
}

// An inspecting proxy reached over TLS: squid's https_port, with a certificate of the
// inspecting CA, passing every CONNECT to squid-openssl, which re-signs the service with that
// CA. The service's certificate comes from the CA of the proxy's own: that is the evidence.
TEST_F(DiagnosisServersTest, ATlsProxyResigningWithItsOwnCaIsNamedAsInspecting) {
  test::SquidServer front;
  // The certificate comes from bump_ca, the CA squid_bump signs with, so the proxy's own
  // certificate and the service's re-signed one have the same issuer.
  front.ListenTls(env->bump_ca.ServerCert(), env->bump_ca.ServerKey());
  // The cache_peer line names squid_bump as the parent. Without never_direct, squid could connect
  // to the service itself, and the service's own certificate would come back instead of the
  // re-signed one.
  front.AddConfig("cache_peer 127.0.0.1 parent " + std::to_string(env->squid_bump.Port()) +
                  " 0 no-query default\nnever_direct allow all");
  front.Start();
  // The service is checked against ca, which did not issue the re-signed certificate, so the run
  // must stop at tls_handshake.
  TRow row = {"squid over TLS before squid-openssl inspecting TLS",
              front.Port(),
              env->nginx.TlsUrl(kServicePath),
              "",
              "",
              env->ca.CaCert(),
              "tls_handshake",
              "the proxy at localhost:" + std::to_string(front.Port()) +
                  " appears to inspect TLS: the certificate presented for localhost is issued by "
                  "\"CN=proxytest inspecting CA\", a CA this system does not trust, the CA of "
                  "the proxy's own certificate",
              "localhost",
              false,
              true};
  TDiagnosisRequest request = RequestOf(row);
  // RequestOf gave the CA of the table, which does not cover the certificate of front. Left so,
  // TLS to the proxy would be refused and the run would end before it saw the service's
  // certificate.
  request.ProxyCaFile = env->bump_ca.CaCert();
  TDiagnosis run = TDiagnosisRun(Settings(), request).Run();
  ASSERT_NE(run.FirstFailure(), nullptr) << run.Verdict();
  EXPECT_EQ(run.FirstFailure()->Step, dsTlsHandshake) << run.Verdict();
  EXPECT_NE(run.Verdict().find(row.verdict), std::string::npos)
      << DiagnosisText({run}, TReportSecrets());
}

// OpenSSL accepts a certificate by its common name; the TLS check says browsers do not.
TEST_F(DiagnosisServersTest, ACertificateWithoutAlternativeNamesIsNoted) {
  TRow row = {"squid, a certificate without alternative names",
              env->squid.Port(),
              env->nginx_san_less.TlsUrl(kServicePath),
              "",
              "",
              env->ca.CaCert(),
              "",
              "reachable"};
  TDiagnosis run = TDiagnosisRun(Settings(), RequestOf(row)).Run();
  EXPECT_EQ(run.FirstFailure(), nullptr) << run.Verdict();
  const TCheckResult& tls = run.Checks[dsTlsHandshake];
  EXPECT_EQ(tls.Outcome, coOk);
  // The leading semicolon shows the note is appended to the normal cause of a check that
  // succeeded.
  EXPECT_NE(tls.Cause.find("; it has no subject alternative names and is accepted by its common "
                           "name only: browsers refuse such a certificate (RFC 9525)"),
            std::string::npos)
      << tls.Cause;
  // The note must also be in the facts, under "names", and not in the cause alone.
  bool noted = false;
  for (const auto& [name, value] : tls.Facts)
    noted = noted || (name == "names" && value.find("RFC 9525") != std::string::npos);
  EXPECT_TRUE(noted) << DiagnosisText({run}, TReportSecrets());
}

// Three runs through the same proxy: direct not allowed, allowed and working, allowed and failing.
// The direct check is the last one in each.
TEST_F(DiagnosisServersTest, TheDirectRouteIsTriedOnlyWhenAllowed) {
  TRow row = Rows()[0];
  TDiagnosisRequest request = RequestOf(row);
  // A route that may not be tried still has its check, marked skipped, so the list of checks keeps
  // its length.
  EXPECT_EQ(TDiagnosisRun(Settings(), request).Run().Checks.back().Outcome, coSkipped);
  request.Direct = true;
  TDiagnosis run = TDiagnosisRun(Settings(), request).Run();
  // Refers into run, which is assigned anew further down; after that the check is read through
  // run.Checks again and not through this name.
  const TCheckResult& direct = run.Checks.back();
  EXPECT_EQ(direct.Step, dsDirectRoute);
  EXPECT_EQ(direct.Outcome, coOk) << direct.Cause;
  // A failing direct route is a comparison, not the verdict.
  request.Fields.Url = "http://127.0.0.1:" + std::to_string(env->origin_down.Port()) + kServicePath;
  run = TDiagnosisRun(Settings(), request).Run();
  EXPECT_EQ(run.Checks.back().Outcome, coFailed);
  EXPECT_NE(run.Checks.back().Cause.find("cannot be reached"), std::string::npos)
      << run.Checks.back().Cause;
}

// The status starts at -1, so a run that never set it is not taken for a success.
struct TCliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the command line inside this process with string streams in place of the standard ones.
// args is a copy: the caller can pass the same list again, as the test with the changed password
// does.
TCliRun Cli(const test::TempDir& dir, std::vector<std::string> args) {
  // Each call writes the file again under the same name in dir, so two calls with one dir use the
  // same settings.
  const std::string settings =
      dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                    "\nDefaultProxyPassword=" + kPassword + "\n");
  // The common options go in front of the caller's, giving "--settings file --timeout 1500
  // --diagnose" and so on.
  args.insert(args.begin(), {"--settings", settings, "--timeout", std::to_string(kTimeoutMs)});
  // Empty, so a run that tries to read standard input meets its end at once.
  std::istringstream in;
  std::ostringstream out, err;
  TCliRun run;
  run.status = RunCli(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Drops trailing newlines, then takes what follows the last one left: "a\nb\n" is cut to "a\nb"
// and gives "b". When nothing is found, npos + 1 is 0, so a text of one line comes back whole and
// an empty one stays empty.
std::string LastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST_F(DiagnosisServersTest, TheCliShowsEachCheckAndEndsWithTheVerdict) {
  test::TempDir dir{"proxytest-diagnose-cli"};
  const std::string json = dir.File("report.json");
  const std::string text = dir.File("report.txt");
  // The password reaches the run through a variable whose name is given by --password-env, so it
  // does not stand among the arguments.
  setenv("PROXYTEST_DIAGNOSE_PASSWORD", kPassword, 1);
  const std::vector<std::string> route = {"--diagnose",
                                          "--proxy",
                                          "127.0.0.1",
                                          "--port",
                                          std::to_string(env->squid_basic.Port()),
                                          "--url",
                                          env->nginx.TlsUrl(kServicePath),
                                          "--user",
                                          "vek",
                                          "--ca-file",
                                          env->ca.CaCert(),
                                          "--report",
                                          json,
                                          "--report-text",
                                          text};
  std::vector<std::string> args = route;
  args.insert(args.end(), {"--password-env", "PROXYTEST_DIAGNOSE_PASSWORD"});
  TCliRun run = Cli(dir, args);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), "verdict: reachable") << run.out;
  EXPECT_NE(run.out.find("[ok]      Proxy authentication"), std::string::npos) << run.out;
  // Four places where the password could leak: both streams and both report files.
  for (const std::string& written : {run.out, run.err, test::ReadFile(json), test::ReadFile(text)})
    EXPECT_EQ(written.find(kPassword), std::string::npos) << written;
  EXPECT_EQ(LastLine(test::ReadFile(text)), "verdict: reachable");
  ExpectValidReport(json);
  // The CONNECT check names what it asked for and of whom.
  const std::string tls_url = env->nginx.TlsUrl(kServicePath);
  const std::string service = tls_url.substr(8, tls_url.find('/', 8) - 8);
  // Ends at the opening parenthesis, so what the line puts inside it is not compared.
  const std::string connect_line = "[ok]      CONNECT " + service +
                                   " via 127.0.0.1:" + std::to_string(env->squid_basic.Port()) +
                                   " (";
  EXPECT_NE(run.out.find(connect_line), std::string::npos) << connect_line << "\n" << run.out;
  // A text report handed on says when, by which program and on which computer it was made.
  char host[256] = {};
  // One byte less than the buffer is offered and the buffer starts zeroed, so the name is
  // terminated even if it was cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string report_text = test::ReadFile(text);
  // The time must be in UTC with a final Z. "host: " follows the version text directly, so
  // CliVersion has to end with a newline itself. Version and host name are read as part of the
  // expression, where a dot matches any character.
  EXPECT_TRUE(std::regex_search(report_text,
                                std::regex(R"(^time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\nprogram: )" +
                                           CliVersion() + "host: " + host + "\n\nDiagnosis of ")))
      << report_text;

  // The arguments are unchanged and only the variable differs, so the new value must be read on
  // this run.
  setenv("PROXYTEST_DIAGNOSE_PASSWORD", "not-the-password", 1);
  run = Cli(dir, args);
  EXPECT_EQ(run.status, ExitStatusOf(fcProxyAuthRefused));
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(LastLine(run.out).rfind("verdict: not reachable: Proxy authentication: ", 0), 0u)
      << run.out;
  EXPECT_EQ(run.out.find("not-the-password"), std::string::npos);
  // The variable belongs to the whole process, so it is removed before other tests run.
  unsetenv("PROXYTEST_DIAGNOSE_PASSWORD");
}

// A listener on address:port whose accept queue is full, so a further connect waits (Linux
// drops the SYN while the queue is full) until the client gives up.
class FullListener {
 public:
  FullListener(const char* address, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    const sockaddr* where = reinterpret_cast<const sockaddr*>(&at);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    // Backlog 0 still queues one connection: the filler takes that place.
    if (listener_ < 0 || filler_ < 0 || bind(listener_, where, sizeof at) != 0 ||
        listen(listener_, 0) != 0 || connect(filler_, where, sizeof at) != 0) {
      throw test::FixtureError(std::string("cannot fill a listener on ") + address);
    }
  }
  // Nothing here calls accept, so the filler keeps its place in the queue until this point.
  ~FullListener() {
    close(filler_);
    close(listener_);
  }
  // The object owns two descriptors; a copy would close them a second time, perhaps after the
  // numbers had gone to something else.
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

 private:
  int listener_ = -1;
  int filler_ = -1;
};

// A proxy name with several addresses (given by nss_wrapper's hosts file to the program run
// under it): each is connected to and named with its own outcome. The click tries them in
// the resolver's order within one limit, so a silent one before the one that answers stops
// it at that connect, which the verdict names, and the exit status is the connect's.
TEST_F(DiagnosisServersTest, EachAddressOfTheProxysNameIsConnectedToAndNamed) {
  const std::string wrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
  if (access(wrapper.c_str(), R_OK) != 0)
    throw test::FixtureError(wrapper + " is missing: run scripts/setup (libnss-wrapper)");
  // One name has one port for all its addresses, so the full listener must sit on squid's port, on
  // an address of its own.
  const int port = env->squid.Port();
  const std::string p = ":" + std::to_string(port);
  FullListener full("127.0.0.3", port);
  test::TempDir dir{"proxytest-diagnose-names"};
  const std::string settings =
      dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                    "\nDefaultProxyPassword=" + kPassword + "\n");
  // Runs the real program as a child, because LD_PRELOAD takes effect when a program starts. The
  // addresses are separated by single spaces, and their order is the order of the lines in the
  // hosts file.
  auto diagnose = [&](const std::string& addresses) {
    std::string hosts;
    for (size_t at = 0; at < addresses.size();) {
      const size_t end = addresses.find(' ', at);
      hosts += addresses.substr(at, end - at) + " proxy.diag.test\n";
      at = end == std::string::npos ? addresses.size() : end + 1;
    }
    return test::RunCommand(
        {"/usr/bin/env", "LD_PRELOAD=" + wrapper, "NSS_WRAPPER_HOSTS=" + dir.Write("hosts", hosts),
         PROXYTEST_CLI_PROGRAM, "--settings", settings, "--timeout", std::to_string(kTimeoutMs),
         "--diagnose", "--proxy", "proxy.diag.test", "--port", std::to_string(port), "--url",
         env->nginx.Url(kServicePath)});
  };

  // One address refuses, one answers and one stays silent. The answering one is before the silent
  // one, so the click gets through and the verdict is reachable, although two of the three
  // connects failed.
  test::CommandResult run = diagnose("::1 127.0.0.1 127.0.0.3");
  EXPECT_NE(run.output.find("resolved to 3 addresses"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[::1]" + p + ": the connection to [::1]" + p + " was refused"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("127.0.0.3" + p + ": the connection to 127.0.0.3" + p + " timed out"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("127.0.0.1" + p + ": connected in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("connected to 127.0.0.1" + p + " (2 of 3 addresses failed)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("verdict: reachable"), std::string::npos) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;

  run = diagnose("127.0.0.3 127.0.0.1");
  EXPECT_NE(run.output.find("connected to 127.0.0.1" + p + " (1 of 2 addresses failed)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("verdict: not reachable: The service's reply: the click did not "
                            "reach the proxy (TCP connect to 127.0.0.3" +
                            p + ")"),
            std::string::npos)
      << run.output;
  // The verdict stands at the service's reply, yet the status is that of an unreachable proxy,
  // because the click failed at its TCP connect.
  EXPECT_EQ(run.exitCode, ExitStatusOf(fcProxyUnreachable)) << run.output;
}

// The CA is given by CaFile in the settings, with no --ca-file option. Cli writes a settings file
// without that line, so this test calls RunCli itself.
TEST_F(DiagnosisServersTest, TheCliTrustsTheSettingsCaFileAsTheRequestDoes) {
  test::TempDir dir{"proxytest-diagnose-ca"};
  const std::string settings =
      dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                    "\nDefaultProxyPassword=" + kPassword +
                                    "\nCaFile=" + env->ca.CaCert() + "\n");
  std::istringstream in;
  std::ostringstream out, err;
  const int status =
      RunCli({"--settings", settings, "--timeout", std::to_string(kTimeoutMs), "--diagnose",
              "--proxy", "127.0.0.1", "--port", std::to_string(env->squid.Port()), "--url",
              env->nginx.TlsUrl(kServicePath)},
             in, out, err);
  EXPECT_EQ(status, 0) << out.str() << err.str();
  EXPECT_EQ(LastLine(out.str()), "verdict: reachable") << out.str();
}

TEST_F(DiagnosisServersTest, TheCliDiagnosesAProxyReachedOverTls) {
  test::TempDir dir{"proxytest-diagnose-tls-proxy"};
  // Scheme, host and port in one argument, in place of --proxy with --port. The host is localhost
  // because that is the name in the certificate.
  const std::string proxy = "https://localhost:" + std::to_string(env->squid_tls.Port());
  // Two separate options: --proxy-ca-file is for the certificate of the proxy, --ca-file for that
  // of the service. The same file serves both because ca issued both certificates.
  TCliRun run = Cli(dir, {"--diagnose", "--proxy", proxy, "--proxy-ca-file", env->ca.CaCert(),
                          "--url", env->nginx.TlsUrl(kServicePath), "--ca-file", env->ca.CaCert()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("the proxy answered TLS, then with \"HTTP/1.1 200"), std::string::npos)
      << run.out;
  // Matches on the beginning of the version, so TLSv1.2 and TLSv1.3 both pass.
  EXPECT_NE(run.out.find("TLS with the proxy: TLSv1"), std::string::npos) << run.out;
  EXPECT_EQ(LastLine(run.out), "verdict: reachable") << run.out;
  // Without its CA the proxy's certificate is refused at that hop.
  run = Cli(dir, {"--diagnose", "--proxy", proxy, "--url", env->nginx.Url(kServicePath)});
  EXPECT_EQ(run.status, ExitStatusOf(fcTlsRefused)) << run.out;
  EXPECT_NE(LastLine(run.out).find("verdict: not reachable: The proxy speaks HTTP: TLS to the "
                                   "proxy localhost:"),
            std::string::npos)
      << run.out;
}

// The cells of a row of the batch's table, without their padding.
std::vector<std::string> Cells(const std::string& row) {
  // In "a  | b" the separator " | " is found at 2, which leaves "a " and then, from 5, "b";
  // trimming gives "a" and "b". A row without a separator gives one cell.
  std::vector<std::string> cells;
  for (size_t at = 0;;) {
    const size_t end = row.find(" | ", at);
    // The last cell has no separator after it, so npos goes on to substr as the length and takes
    // the rest of the row.
    std::string cell = row.substr(at, end == std::string::npos ? end : end - at);
    // For a cell of blanks alone this finds npos and erases everything; the next line then gets
    // npos + 1, which is 0, and the cell stays empty.
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
    if (end == std::string::npos) return cells;
    at = end + 3;
  }
}

TEST_F(DiagnosisServersTest, TheCliBatchPrintsOneRowPerPairInOrder) {
  test::TempDir dir{"proxytest-diagnose-batch"};
  // The forms a line may take: a comment, host:port, a blank line, a URL with a final slash, a
  // proxy with its own service URL, and an https proxy. Comment and blank line give no pair, which
  // leaves four. Pairs without a URL use the one from --url.
  const std::string batch = dir.Write(
      "proxies.txt", "# proxy [url]\n127.0.0.1:" + std::to_string(env->squid.Port()) + "\n\n" +
                         "http://127.0.0.1:" + std::to_string(env->nothing_listens.Port()) + "/\n" +
                         "127.0.0.1:" + std::to_string(env->squid_port_rule.Port()) + " " +
                         env->nginx.TlsUrl(kServicePath) + "\n" +
                         "https://localhost:" + std::to_string(env->squid_tls.Port()) + "\n");
  const std::string json = dir.File("batch.json");
  // With three jobs for four pairs, the pairs can finish out of order; the table must still follow
  // the file.
  TCliRun run =
      Cli(dir, {"--batch", batch, "--jobs", "3", "--url", env->nginx.Url(kServicePath), "--ca-file",
                env->ca.CaCert(), "--proxy-ca-file", env->ca.CaCert(), "--report", json});
  // The first pair that is not reachable gives the status: nothing listens (TCP connect).
  EXPECT_EQ(run.status, ExitStatusOf(fcProxyUnreachable)) << run.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < run.out.size();) {
    size_t end = run.out.find('\n', at);
    lines.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  // The header and the four pairs. Fatal, because the loop below indexes rows by line.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  struct Row {
    const char* verdict;
    const char* hop;
    const char* cause;  // a part of it
  };
  // In the order of the file, after the header. They are compared with the third, fourth and last
  // of the six cells.
  const Row rows[] = {
      {"verdict", "failing hop", "cause"},
      {"reachable", "-", "-"},
      {"not reachable", "TCP connect to the proxy", "refused"},
      {"not reachable", "CONNECT to the service", "a port rule"},
      {"reachable", "-", "-"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> cells = Cells(lines[i]);
    ASSERT_EQ(cells.size(), 6u) << lines[i];
    EXPECT_EQ(cells[2], rows[i].verdict) << lines[i];
    EXPECT_EQ(cells[3], rows[i].hop) << lines[i];
    EXPECT_NE(cells[5].find(rows[i].cause), std::string::npos) << lines[i];
    // Aligned: every column but the last starts where the header's does.
    size_t at = 0;
    size_t header_at = 0;
    // Six cells have five separators. Both positions move from one separator to the next, so a
    // cell wider than its column shows as a difference at the first column after it.
    for (int column = 0; column < 5; ++column) {
      at = lines[i].find(" | ", at) + 3;
      header_at = lines[0].find(" | ", header_at) + 3;
      EXPECT_EQ(at, header_at) << "column " << column << " of\n" << run.out;
    }
  }
  // Not a terminal: no progress line.
  EXPECT_EQ(run.err, "");
  ExpectValidReport(json);

  const std::string bad = dir.Write("bad.txt", "127.0.0.1:3128\nproxy-without-port\n");
  run = Cli(dir, {"--batch", bad});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("bad.txt:2: \"proxy-without-port\" is not host:port"), std::string::npos)
      << run.err;
}

// Lowers the soft limit on open files to the lowest free descriptor number for its lifetime:
// the next descriptor this process asks for fails with EMFILE.
class NoFreeDescriptor {
 public:
  // The kernel hands out the lowest free number, which must be below the soft limit. With 0 to 6
  // open the limit becomes 7, so the next request has no number left, while descriptors already
  // open go on working. The checks are EXPECT because a constructor cannot return from a fatal
  // ASSERT.
  NoFreeDescriptor() {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlim_t lowest_free = 0;
    // F_GETFD fails on a number that is not open, so the loop stops at the first gap, even if
    // higher numbers are in use.
    while (fcntl(static_cast<int>(lowest_free), F_GETFD) != -1)
      ++lowest_free;
    // Starts from the saved values and changes the soft limit alone. The hard limit stays, so the
    // destructor may raise the soft one again without privileges.
    rlimit lowered = saved_;
    lowered.rlim_cur = lowest_free;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit when it ended, while the first object was still meant to hold
  // it down.
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

 private:
  rlimit saved_{};
};

// Out of descriptors, a run blames no hop: the name lookup and the connect say so, the verdict
// says the route was not checked, and the run exits 1.
TEST_F(DiagnosisServersTest, RunningOutOfDescriptorsIsALocalFailureAtAnyStep) {
  // A name needs a lookup before anything else, so the first descriptor is missed there; an
  // address gets past that step and fails at the connect.
  const struct Case {
    const char* proxy;
    TDiagnosisStep step;
  } cases[] = {
      {"proxy.diag.test", dsResolve},
      {"127.0.0.1", dsTcpConnect},
  };
  for (const Case& c : cases) {
    TDiagnosisRequest request;
    request.Fields.Url = env->nginx.Url(kServicePath);
    request.Fields.ProxyServer = c.proxy;
    request.Fields.ProxyPort = std::to_string(env->squid.Port());
    request.TimeoutMs = kTimeoutMs;
    request.ProxySource = "test";
    TDiagnosis run;
    {
      // The limit holds for the whole process, servers in it included, so the scope covers the run
      // alone and ends before the results are checked.
      NoFreeDescriptor limit;
      run = TDiagnosisRun(Settings(), request).Run();
    }
    const TCheckResult* failure = run.FirstFailure();
    ASSERT_NE(failure, nullptr) << c.proxy;
    EXPECT_EQ(failure->Step, c.step) << c.proxy;
    // This marks the failure as one of this computer. The step says where the run stopped, but
    // neither the verdict nor the failure class may blame that hop.
    EXPECT_TRUE(failure->LocalFailure) << c.proxy;
    EXPECT_EQ(
        run.Verdict().rfind("not checked: this computer could not open another connection (", 0),
        0u)
        << run.Verdict();
    // The system's text for EMFILE, which shows the real reason reached the verdict.
    EXPECT_NE(run.Verdict().find("Too many open files"), std::string::npos) << run.Verdict();
    EXPECT_EQ(DiagnosisFailureClass(run), fcFailure) << c.proxy;
    const std::string table = DiagnosisTable({run}, TReportSecrets());
    // Skips the header line of the table; what remains is the row of the single run.
    const std::vector<std::string> cells = Cells(table.substr(table.find('\n') + 1));
    ASSERT_EQ(cells.size(), 6u) << table;
    EXPECT_EQ(cells[2], "not checked") << table;
    // A dash as for a reachable pair, since no hop is at fault; the verdict cell tells the two
    // apart.
    EXPECT_EQ(cells[3], "-") << table;
  }
}

// 64 reachable pairs at --jobs 64 under a limit of 64 open files: the batch runs only as many
// at once as its descriptors allow, and every pair is reachable.
TEST_F(DiagnosisServersTest, ABatchUnderALowDescriptorLimitBoundsItsJobs) {
  test::TempDir dir{"proxytest-diagnose-limit"};
  std::string lines;
  // The same pair 64 times, each of which would be reachable alone, so any other result comes from
  // running them together.
  for (int i = 0; i < 64; ++i)
    lines += "127.0.0.1:" + std::to_string(env->squid.Port()) + "\n";
  const std::string batch = dir.Write("proxies.txt", lines);
  const std::string settings =
      dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                    "\nDefaultProxyPassword=" + kPassword + "\n");
  // The limit is set in a shell of its own, so this process keeps its limit. After -c the first
  // argument is $0, the program, and "$@" holds the rest; exec replaces the shell, so the status
  // is the program's. ulimit lowers the hard limit too, so an unprivileged program cannot raise it
  // again.
  test::CommandResult run = test::RunCommand(
      {"/bin/bash", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", PROXYTEST_CLI_PROGRAM, "--settings",
       settings, "--timeout", std::to_string(kTimeoutMs), "--batch", batch, "--jobs", "64", "--url",
       env->nginx.Url(kServicePath)},
      "", 60000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  size_t reachable = 0;
  std::istringstream rows(run.output);
  for (std::string row; std::getline(rows, row);) {
    const std::vector<std::string> cells = Cells(row);
    // Adds 1 for a row that meets all conditions. The header has "verdict" in that cell and is not
    // counted, nor is any other line without six cells.
    reachable += cells.size() == 6 && cells[2] == "reachable" && cells[3] == "-";
  }
  EXPECT_EQ(reachable, 64u) << run.output;
}

}  // namespace
}  // namespace proxytest
