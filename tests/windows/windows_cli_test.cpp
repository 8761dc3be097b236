// proxytest-cli.exe, cross-built for Windows, run under Wine against the same loopback servers
// as the Linux suite: the first click's bytes, a refused port, https through CONNECT, SSPI, and
// the settings files read key by key. Not part of the Linux suite: scripts/test-windows runs it
// with PROXYTEST_WINDOWS_BUILD naming the Windows build folder (the program, its OpenSSL DLLs
// and its Wine prefix are there).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/failure_class.h"
#include "message/ntlm_authentication.h"
#include "tests/support/auth_server.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/windows/windows_run.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPath = "/services/ws_vek/licenca_vek.php";

struct Servers {
  test::TestCa ca;
  test::NginxServer nginx;
  test::SquidServer squid;
  test::SquidServer squid_auth;
  test::TempDir dir{"proxytest-windows"};
  std::string settings;

  Servers() {
    nginx.AddLocation(kPath,
                      R"(return 200 "$request_method $args $content_type $content_length";)");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    squid.Start();
    squid_auth.RequireBasicAuth("vek", "qzx");
    squid_auth.Start();
    settings = dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                             "\nDefaultProxyPassword=qzx\nReadTimeout=5000\n");
  }
};

class WindowsCliTest : public test::TSharedServersTest<Servers> {
 protected:
  void SetUp() override {
    test::TSharedServersTest<Servers>::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WindowsProgramBuilt("proxytest-cli.exe"));
  }
  // The Windows program with the suite's settings, under the build's Wine prefix.
  static test::CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", WindowsPath(S().settings)});
    return RunWindows("proxytest-cli.exe", args);
  }
  // The Linux program, the yardstick of the bytes.
  static test::CommandResult RunLinux(std::vector<std::string> args) {
    std::vector<std::string> argv = {PROXYTEST_CLI_PROGRAM, "--settings", S().settings};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunCommand(argv);
  }
  static std::vector<std::string> Via(int port, const std::string& url) {
    return {"--proxy", "127.0.0.1", "--port", std::to_string(port), "--url", url};
  }
};

std::string GetQuery() {
  return std::string("autenticacao=") + kToken + "&cod_empresa=TAVORIN";
}

// The first click through a proxy with Basic credentials: its bytes are those the Linux program
// sends (a scripted proxy records them), and the real squid with Basic authentication lets the
// request through to the origin. The body on standard output is binary: "a\nb" stays as it is.
TEST_F(WindowsCliTest, FirstClickSendsTheSameBytesThroughABasicProxy) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\nb";
  std::string received[2];
  for (int side = 0; side < 2; ++side) {
    test::ScriptedServer proxy;
    proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send(ok);
    const std::vector<std::string> args =
        Via(proxy.Port(), "http://origin.example" + std::string(kPath));
    const test::CommandResult run = side == 0 ? RunLinux(args) : Run(args);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
    EXPECT_EQ(run.output, "a\nb");
    received[side] = proxy.Received(0);
  }
  EXPECT_NE(received[0].find("Proxy-Authorization: Basic dmVrOnF6eA==\r\n"), std::string::npos)
      << received[0];
  EXPECT_EQ(received[1], received[0]);

  const test::CommandResult real = Run(Via(S().squid_auth.Port(), S().nginx.Url(kPath)));
  EXPECT_EQ(real.exitCode, kExitSuccess) << real.output;
  EXPECT_EQ(real.output, "GET " + GetQuery() + " text/html ");
}

TEST_F(WindowsCliTest, ARefusedPortIsSocketError10061) {
  const test::RefusingPort refusing;
  const std::string port = std::to_string(refusing.Port());
  const test::CommandResult run = Run(Via(refusing.Port(), S().nginx.Url(kPath)));
  EXPECT_EQ(run.exitCode, ExitStatusOf(fcProxyUnreachable));
  // Standard error is text: on Windows its lines end in CR LF.
  EXPECT_EQ(run.output,
            "Error: Socket Error # 10061: Connection refused. (TCP connect to 127.0.0.1:" + port +
                ")\r\n");

  // A user whose Windows speaks Portuguese reads it so (Wine takes the UI language from the
  // locale variables), the number and the peer kept.
  test::CommandResult portuguese;
  {
    test::ScopedEnvironment environment;
    environment.Set("LC_ALL", "pt_BR.UTF-8");
    portuguese = Run(Via(refusing.Port(), S().nginx.Url(kPath)));
  }
  // The line ends the output: on a machine without the pt_BR locale bash warns before it.
  EXPECT_TRUE(portuguese.output.ends_with(
      "Erro: Erro de socket n\xC2\xBA 10061: Conex\xC3\xA3o recusada. (conex\xC3\xA3o TCP com "
      "127.0.0.1:" +
      port + ")\r\n"))
      << portuguese.output;
}

TEST_F(WindowsCliTest, HttpsThroughConnectIsVerifiedAgainstTheCaFile) {
  std::vector<std::string> args = Via(S().squid.Port(), S().nginx.TlsUrl(kPath));
  args.insert(args.end(), {"--ca-file", WindowsPath(S().ca.CaCert())});
  const test::CommandResult get = Run(args);
  EXPECT_EQ(get.exitCode, kExitSuccess) << get.output;
  EXPECT_EQ(get.output, "GET " + GetQuery() + " text/html ");

  // Without the test authority the certificate is refused: the Windows stores do not hold it.
  const test::CommandResult untrusted = Run(Via(S().squid.Port(), S().nginx.TlsUrl(kPath)));
  EXPECT_EQ(untrusted.exitCode, ExitStatusOf(fcTlsRefused)) << untrusted.output;
}

// NTLM through SSPI with the typed user and password: the proxy checks the NTLMv2 answer
// against the password itself, so only the right one passes. (Wine's NTLM asks winbind's
// ntlm_auth for the messages; scripts/setup installs it.) The user is not the settings' own,
// so its password is given (Wine hands the environment to the Windows program).
TEST_F(WindowsCliTest, SspiNtlmWithTheTypedPasswordPassesTheVerifyingProxy) {
  ::setenv("PROXYTEST_WINDOWS_TEST_PASSWORD", "qzx", 1);
  for (const bool right : {true, false}) {
    test::AuthServer proxy(test::AuthServer::kNtlm, "CORP\\vek", right ? "qzx" : "other");
    proxy.ActAsProxy();
    std::vector<std::string> args = Via(proxy.Port(), "http://origin.example/x");
    args.insert(args.end(), {"--user", "CORP\\vek", "--auth", "ntlm", "--password-env",
                             "PROXYTEST_WINDOWS_TEST_PASSWORD"});
    const test::CommandResult run = Run(args);
    if (right) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
      EXPECT_EQ(run.output, "ok");
      EXPECT_EQ(proxy.Accepted(), 1);
    } else {
      EXPECT_EQ(run.exitCode, ExitStatusOf(fcProxyAuthRefused)) << run.output;
      EXPECT_EQ(run.output,
                "Error: The proxy refused the credentials of user \"CORP\\vek\" (NTLM). (proxy "
                "authentication with 127.0.0.1:" +
                    std::to_string(proxy.Port()) + ")\r\n");
      EXPECT_EQ(proxy.Refused(), 1);
    }
    // SSPI's own negotiate message, not the scheme's.
    std::string negotiate;
    for (const std::string& value : proxy.Credentials())
      if (negotiate.empty() && value.starts_with("NTLM "))
        negotiate = DecodeBase64(value.substr(5));
    EXPECT_FALSE(negotiate.empty());
    EXPECT_NE(negotiate, ntlm::NegotiateMessage());
  }
}

// Without a user name the logged-on user's own login answers (single sign-on). Wine's user
// belongs to no domain: SSPI sends the negotiate message, then refuses the proxy's challenge,
// and the error says so with SSPI's code. On a Windows domain member the proxy would get the
// user's authenticate message.
TEST_F(WindowsCliTest, SspiNtlmWithoutAUserNameAnswersAsTheLoggedOnUser) {
  test::AuthServer proxy(test::AuthServer::kNtlm, "CORP\\vek", "qzx");
  proxy.ActAsProxy();
  std::vector<std::string> args = Via(proxy.Port(), "http://origin.example/x");
  args.insert(args.end(), {"--user", "", "--auth", "ntlm", "-v"});
  const test::CommandResult run = Run(args);
  EXPECT_EQ(run.exitCode, ExitStatusOf(fcProxyAuthRefused)) << run.output;
  const std::string error =
      "Error: The proxy asks for NTLM; SSPI could not answer NTLM as the "
      "logged-on user ";
  const size_t at = run.output.find(error);
  ASSERT_NE(at, std::string::npos) << run.output;
  const size_t name_end = run.output.find(':', at + error.size());
  const std::string user = run.output.substr(at + error.size(), name_end - at - error.size());
  EXPECT_NE(user.find('\\'), std::string::npos) << "DOMAIN\\name: " << user;
  const std::string refusal = ": the token is invalid (SEC_E_INVALID_TOKEN, 0x80090308).";
  EXPECT_EQ(run.output.substr(name_end, refusal.size()), refusal);
  // The trace (standard error: CR LF) names whose login answered the first challenge.
  EXPECT_NE(run.output.find(" ms (NTLM as the logged-on user " + user + ")\r\n"), std::string::npos)
      << run.output;
  // Only SSPI's negotiate message went out: no Basic, no typed user.
  ASSERT_EQ(proxy.Credentials().size(), 1u);
  EXPECT_EQ(proxy.Credentials()[0].rfind("NTLM ", 0), 0u);

  // The diagnosis says whose login was tried, and SSPI's refusal.
  std::vector<std::string> diagnose = Via(proxy.Port(), "http://origin.example/x");
  diagnose.insert(diagnose.end(), {"--user", "", "--diagnose"});
  const test::CommandResult report = Run(diagnose);
  EXPECT_EQ(report.exitCode, ExitStatusOf(fcProxyAuthRefused)) << report.output;
  EXPECT_NE(report.output.find("): the proxy asks for NTLM, and the login as the logged-on user " +
                               user + " was refused"),
            std::string::npos)
      << report.output;
  EXPECT_NE(report.output.find(refusal), std::string::npos) << report.output;
}

// Removes the files it wrote into the Wine prefix, however the test ends.
class TPrefixFiles {
 public:
  TPrefixFiles() = default;
  ~TPrefixFiles() {
    for (const std::string& path : written_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  TPrefixFiles(const TPrefixFiles&) = delete;
  TPrefixFiles& operator=(const TPrefixFiles&) = delete;
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
  }

 private:
  std::vector<std::string> written_;
};

// The machine's file (%ProgramData%) and the user's (%APPDATA%) are read after the shipped one,
// key by key, as on Linux. Wine sets both variables itself, to folders of its prefix.
TEST_F(WindowsCliTest, MachineAndUserSettingsAreReadKeyByKey) {
  const std::string drive = WinePrefix() + "/drive_c";
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  TPrefixFiles files;
  files.Write(drive + "/ProgramData/proxytest/settings.ini",
              "[proxytest]\r\nProxyServer=proxy.corp.example\r\nProxyPort=8080\r\n");
  files.Write(drive + "/users/" + account->pw_name + "/AppData/Roaming/proxytest/settings.ini",
              "ProxyPort=8081\r\nProxyUser=maria\r\n");
  const test::CommandResult run = RunWindows("proxytest-cli.exe", {"--print-settings"});
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
  // The files read, the weakest first (standard output is binary: LF line ends): the shipped
  // one beside the program, the machine's, the user's.
  const std::string files_read = "; " + WindowsPath(WindowsBuild()) +
                                 "\\settings.ini\n; C:\\ProgramData\\proxytest\\settings.ini\n; "
                                 "C:\\users\\" +
                                 account->pw_name +
                                 "\\AppData\\Roaming\\proxytest\\settings.ini\nAccessToken=****\n";
  EXPECT_TRUE(run.output.starts_with(files_read)) << run.output;
  for (const char* line : {"\nProxyServer=proxy.corp.example\n", "\nProxyPort=8081\n",
                           "\nProxyUser=maria\n", "\nReadTimeout=30000\n"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
  }
}

}  // namespace
}  // namespace proxytest
