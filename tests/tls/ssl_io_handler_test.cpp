#include "tls/ssl_io_handler.h"
#include "platform/time_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/time_limits.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/tls/tls_fixture.h"
#include "tls/context_cache.h"

namespace proxytest {
namespace {

using test::Ca;
using test::Connect;
using test::OpensslServer;
using test::ReceiveUntil;
using test::SendText;
using test::TrustingHandler;

using test::ExpectEcho;
using test::kConnectError;
using test::Refusal;
using test::RefusedBecause;

// Turns the outcome into text, so that one comparison covers both the wrong message and the
// unexpected success, which reads as "connected". Exceptions outside the EException family pass
// through and fail the test.
std::string ConnectFailure(TSSLIOHandlerSocket& handler, const std::string& host, int port) {
  try {
    Connect(handler, host, port);
  } catch (const EException& e) {
    return e.what();
  }
  return "connected";
}

// "SSL status: \"<state>\"" with a state text between the quotes.
bool IsStateMessage(const std::string& message) {
  const std::string prefix = "SSL status: \"";
  // The size check asks for at least one character between the quotes: the prefix has 13
  // characters, so an empty state gives 14 and is rejected. The first quote after the prefix must
  // also be the last character, so the state itself holds none.
  return message.size() > prefix.size() + 1 && message.rfind(prefix, 0) == 0 &&
         message.back() == '"' && message.find('"', prefix.size()) == message.size() - 1;
}

// A completed handshake reports one cipher line, so the tests use this count as the number of
// handshakes that ran.
int CipherMessages(const std::vector<std::string>& messages) {
  int count = 0;
  for (const auto& message : messages)
    count += message.rfind("Cipher: ", 0) == 0 ? 1 : 0;
  return count;
}

TEST(SSLIOHandler, ValidCertificateConnectsAndDataPassesBothWays) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto handler = TrustingHandler();
    Connect(*handler, host, server.Port());
    EXPECT_EQ(handler->ExpectedHost, host);
    ASSERT_NE(handler->TlsSession, nullptr);
    ExpectEcho(*handler, "hello over tls " + host);
    // The context filled in the mode; the handler's settings keep theirs.
    EXPECT_EQ(handler->TlsContext()->Mode, sslmClient);
    EXPECT_EQ(handler->SSLOptions()->Mode, sslmUnassigned);
    // Closing drops the session and the context along with the socket. It also frees the server
    // for the second host in the loop.
    handler->CloseTransport();
    EXPECT_EQ(handler->TlsSession, nullptr);
    EXPECT_EQ(handler->TlsContext(), nullptr);
    EXPECT_FALSE(handler->IsTransportOpen());
  }
}

// Points one entry at a stand-in for the duration of a test.
class EntryOverride {
 public:
  EntryOverride(TlsEntry& entry, void* stand_in) : entry_(entry), real_(entry.Address) {
    entry_.Address = stand_in;
  }
  ~EntryOverride() { entry_.Address = real_; }
  EntryOverride(const EntryOverride&) = delete;
  EntryOverride& operator=(const EntryOverride&) = delete;

 private:
  TlsEntry& entry_;
  void* real_;
};

SSL_CTX* NoContext(const SSL_METHOD*) {
  return nullptr;
}
SSL* NoSession(SSL_CTX*) {
  return nullptr;
}
int NoExData(SSL*, int, void*) {
  return 0;
}

TEST(SSLIOHandler, OpenSslRefusingAnObjectRaisesTheMatchingFailure) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  { TSSLContext starts_the_library; }
  struct Row {
    TlsEntry& entry;
    void* stand_in;
    std::string message;
  };
  // The rows fail at later and later points: before there is a context, with a context but no
  // session, and with both made. Each leaves a different amount to clean up.
  const Row rows[] = {
      {Tls().SSL_CTX_new, reinterpret_cast<void*>(&NoContext), "Error creating SSL context."},
      {Tls().SSL_new, reinterpret_cast<void*>(&NoSession), kConnectError},
      {Tls().SSL_set_ex_data, reinterpret_cast<void*>(&NoExData),
       "Error binding data to SSL socket."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ReleaseCachedContexts();  // a kept context would spare the refused SSL_CTX_new
    auto handler = TrustingHandler();
    {
      EntryOverride stand_in(row.entry, row.stand_in);
      EXPECT_EQ(ConnectFailure(*handler, "localhost", server.Port()), row.message);
    }
    handler->CloseTransport();  // frees whatever was made before the refusal
  }
  // The handlers died with their loop passes and the context that started the library ended in its
  // own block, so any object still counted was leaked by a failed connect.
  EXPECT_EQ(TSSLSocket::LiveCount(), 0);
  EXPECT_EQ(TSSLContext::LiveCount(), 0);
}

TEST(SSLIOHandler, BytesHeldByTheSessionCountAsReadable) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  Connect(*handler, "localhost", server.Port());
  SendText(*handler, "abcdef\n");
  ASSERT_TRUE(handler->WaitReadable(5000));
  char first = 0;
  ASSERT_EQ(handler->ReceiveBytes(&first, 1), 1);
  EXPECT_EQ(first, 'f');
  // The rest of the record is decrypted already; the socket itself has nothing more.
  EXPECT_TRUE(handler->WaitReadable(0));
  EXPECT_EQ(ReceiveUntil(*handler, "\n"), "edcba\n");
  // Encrypted bytes waiting on the socket are never taken past the session.
  SendText(*handler, "ghi\n");
  ASSERT_TRUE(handler->WaitReadable(5000));
  char buffer[64];
  int32_t received = -7;
  EXPECT_FALSE(handler->ReceiveWaiting(buffer, sizeof buffer, 0, received));
  EXPECT_FALSE(handler->ReceiveWaiting(buffer, sizeof buffer, 50, received))
      << "a limit is the session's own bounded wait";
  EXPECT_EQ(ReceiveUntil(*handler, "\n"), "ihg\n");
  // Without a limit the session's read waits in the socket for a whole record.
  SendText(*handler, "jkl\n");
  ASSERT_TRUE(handler->ReceiveWaiting(buffer, sizeof buffer, NoTimeLimit, received));
  ASSERT_GT(received, 0);
  std::string line(buffer, static_cast<size_t>(received));
  if (line.find('\n') == std::string::npos) line += ReceiveUntil(*handler, "\n");
  EXPECT_EQ(line, "lkj\n");
}

TEST(SSLIOHandler, PeerClosingWithoutCloseAlertReadsAsClosed) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  Connect(*handler, "localhost", server.Port());
  // A full round trip first shows that the session works and leaves no reply unread, so what
  // becomes readable after the kill is the end of the connection.
  ExpectEcho(*handler, "before the end");
  server.Kill();
  ASSERT_TRUE(handler->WaitReadable(5000));
  char buffer[64];
  EXPECT_EQ(handler->ReceiveBytes(buffer, sizeof(buffer)), 0);
  // A close, not a protocol failure; the handler remembers that no close alert came.
  EXPECT_TRUE(handler->EndedWithoutCloseNotify());
}

// What `openssl s_client` says about the server's certificate: the reference for the reason.
std::string ReferenceVerifyText(int port, const std::string& host, const std::string& ca_file) {
  // Stops at the first refusal, as this client does.
  std::vector<std::string> argv = {test::kOpenssl,
                                   "s_client",
                                   "-verify_return_error",
                                   "-connect",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-CAfile",
                                   ca_file};
  const bool address = host.find_first_not_of("0123456789.") == std::string::npos;
  argv.insert(argv.end(), {address ? "-verify_ip" : "-verify_hostname", host});
  const auto probe = test::RunCommand(argv, "", 10000);
  const std::string marker = "Verify return code: ";
  const size_t at = probe.output.find(marker);
  // Without the marker the whole output is returned. It will not be found in the expected reason,
  // so the failure message shows what the tool printed.
  if (at == std::string::npos) return probe.output;
  const size_t open = probe.output.find('(', at);
  const size_t close = probe.output.find(')', open);
  // Cuts out the words between the parentheses: "Verify return code: 10 (certificate has expired)"
  // gives "certificate has expired".
  return probe.output.substr(open + 1, close - open - 1);
}

TEST(SSLIOHandler, EachRefusedCertificateSaysWhyAndNamesTheCertificate) {
  const test::TestCa& other = test::OtherCa();
  struct Row {
    const char* what;
    std::string cert, key;
    std::vector<std::string> server_options;
    std::string host;
    std::string reason;  // the words after the fixed start, beside OpenSSL's own text
  };
  const Row rows[] = {
      {"issued for another name",
       Ca().WrongHostCert(),
       Ca().ServerKey(),
       {},
       "localhost",
       "the certificate is for wrong.invalid, not localhost (hostname mismatch; subject "
       "alternative names: DNS:wrong.invalid)"},
      {"issued for another address",
       Ca().WrongIpCert(),
       Ca().ServerKey(),
       {},
       "127.0.0.1",
       "the certificate is for 127.0.0.2, not 127.0.0.1 (IP address mismatch; subject "
       "alternative names: IP:127.0.0.2)"},
      {"expired",
       Ca().ExpiredCert(),
       Ca().ServerKey(),
       {},
       "localhost",
       "certificate has expired (certificate \"CN=localhost\", valid from 2020-01-01 00:00:00 UTC "
       "until 2021-01-01 00:00:00 UTC)"},
      {"not yet valid",
       Ca().NotYetValidCert(),
       Ca().ServerKey(),
       {},
       "localhost",
       "certificate is not yet valid (certificate \"CN=localhost\", valid from 2040-01-01 "
       "00:00:00 UTC until 2045-01-01 00:00:00 UTC)"},
      {"self-signed",
       Ca().SelfSignedCert(),
       Ca().ServerKey(),
       {},
       "localhost",
       "self-signed certificate (certificate \"CN=localhost\", issued by \"CN=localhost\")"},
      {"from an unknown authority",
       other.ServerCert(),
       other.ServerKey(),
       {},
       "localhost",
       "unable to get local issuer certificate (certificate \"CN=localhost\", issued by "
       "\"CN=proxytest test CA\")"},
      {"with an unknown root in the chain",
       other.ServerCert(),
       other.ServerKey(),
       {"-cert_chain", other.CaCert()},
       "localhost",
       "self-signed certificate in certificate chain (certificate \"CN=proxytest test CA\""},
      // The same text as the address, but as a DNS name: no IP entry is for the address.
      {"an address's text as a DNS name",
       Ca().IpTextDnsCert(),
       Ca().ServerKey(),
       {},
       "127.0.0.1",
       "the certificate holds 127.0.0.1 as a DNS name, not as an IP address, so it is not for the "
       "address 127.0.0.1 (IP address mismatch; subject alternative names: DNS:127.0.0.1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpensslServer server(row.cert, row.key, row.server_options);
    const std::string reference = ReferenceVerifyText(server.Port(), row.host, Ca().CaCert());
    EXPECT_NE(row.reason.find(reference), std::string::npos)
        << "openssl s_client says \"" << reference << "\"";
    auto handler = TrustingHandler();
    try {
      Connect(*handler, row.host, server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EOSSLConnectError& e) {
      EXPECT_TRUE(RefusedBecause(e, trCertificate, "Certificate refused: " + row.reason));
      ASSERT_NE(e.Report, nullptr);
      EXPECT_FALSE(e.Report->Chain.empty());
      EXPECT_TRUE(e.Report->Inspection.empty()) << "no proxy, no inspection";
    }
    // The TCP connection stays for the caller to close; closing frees the failed session.
    EXPECT_TRUE(handler->IsTransportOpen());
    EXPECT_FALSE(handler->PeerReport().Refusal.empty());
    handler->CloseTransport();
    EXPECT_EQ(handler->TlsSession, nullptr);
  }
}

// What `openssl s_client` shows of a handshake with the server (and of a line sent after it),
// offering HTTP/1.1 as this client does.
std::string ReferenceHandshake(int port, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {
      test::kOpenssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
      "-alpn",        "http/1.1", "-ign_eof"};
  argv.insert(argv.end(), options.begin(), options.end());
  return test::RunCommand(argv, "x\n", 10000).output;
}

// Servers that refuse the handshake for a cause of their own: the refusal names the cause,
// whether it comes during the handshake or (TLS 1.3's refusal of a missing client
// certificate) with the first record after it.
TEST(SSLIOHandler, ARefusalNamesTheServersCause) {
  struct Row {
    const char* what;
    std::vector<std::string> server_options;
    TTlsRefusalReason reason;
    std::string text;
    std::string reference;  // what openssl s_client sees of the same server
    bool chain_presented = true;
  };
  const Row rows[] = {
      {"a client certificate asked for, TLS 1.2",
       {"-Verify", "1", "-tls1_2"},
       trClientCertificate,
       "The server asks for a client certificate, and this client presents none: the server "
       "ended the handshake (sslv3 alert handshake failure).",
       "SSL alert number 40"},
      {"a client certificate asked for, TLS 1.3",
       {"-Verify", "1", "-tls1_3"},
       trClientCertificate,
       "The server asks for a client certificate, and this client presents none: the server "
       "ended the handshake (tlsv13 alert certificate required).",
       "SSL alert number 116"},
      {"HTTP/2 only",
       {"-alpn", "h2"},
       trHttp2Only,
       "The server does not speak HTTP/1.1, the protocol this client offered: it speaks only "
       "HTTP/2 (tlsv1 alert no application protocol).",
       "SSL alert number 120",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpensslServer server(Ca().ServerCert(), Ca().ServerKey(), row.server_options);
    const std::string reference = ReferenceHandshake(server.Port());
    EXPECT_NE(reference.find(row.reference), std::string::npos) << reference;
    auto handler = TrustingHandler();
    std::optional<EOSSLConnectError> refusal;
    try {
      Connect(*handler, "localhost", server.Port());
      SendText(*handler, "x\n");
      ReceiveUntil(*handler, "\n");
    } catch (const EOSSLConnectError& refused) {
      refusal = refused;
    }
    EXPECT_TRUE(RefusedBecause(refusal, row.reason, row.text));
    if (refusal) {
      ASSERT_NE(refusal->Report, nullptr);
      EXPECT_EQ(refusal->Report->Chain.empty(), !row.chain_presented);
    }
    handler->CloseTransport();
  }
  // The HTTP/2 server does speak HTTP/2 to a client that offers it.
  OpensslServer h2(Ca().ServerCert(), Ca().ServerKey(), {"-alpn", "h2"});
  const auto offered_h2 =
      test::RunCommand({test::kOpenssl, "s_client", "-connect",
                        "127.0.0.1:" + std::to_string(h2.Port()), "-alpn", "h2"},
                       "", 10000);
  EXPECT_NE(offered_h2.output.find("ALPN protocol: h2"), std::string::npos) << offered_h2.output;
}

// A chain of 12 intermediates is as good as a short one; the certificates as s_client shows
// them.
TEST(SSLIOHandler, ADeepChainIsVerifiedToItsRoot) {
  const std::string chain = Ca().DeepChainCert();
  OpensslServer server(chain, Ca().ServerKey(), {"-cert_chain", Ca().DeepChainIntermediates()});
  const std::string reference =
      test::RunCommand(
          {test::kOpenssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
           "-CAfile", Ca().CaCert(), "-verify_return_error", "-showcerts"},
          "", 10000)
          .output;
  EXPECT_NE(reference.find("Verify return code: 0 (ok)"), std::string::npos) << reference;
  auto handler = TrustingHandler();
  Connect(*handler, "localhost", server.Port());
  ExpectEcho(*handler, "deep");
  const TTlsPeerReport& report = handler->PeerReport();
  ASSERT_EQ(report.Chain.size(), 1u + test::TestCa::kDeepChainIntermediates);
  EXPECT_EQ(report.Chain.front().Issuer, "CN=proxytest test CA intermediate 12");
  for (const TCertificateInfo& certificate : report.Chain)
    EXPECT_NE(reference.find(certificate.Pem), std::string::npos) << certificate.Subject;
}

// OpenSSL accepts a certificate for its host by its common name alone; the report says that
// browsers do not.
TEST(SSLIOHandler, ACertificateWithoutAlternativeNamesIsAcceptedAndNoted) {
  OpensslServer server(Ca().SanLessCert(), Ca().ServerKey());
  EXPECT_NE(ReferenceVerifyText(server.Port(), "localhost", Ca().CaCert()).find("ok"),
            std::string::npos);
  auto handler = TrustingHandler();
  Connect(*handler, "localhost", server.Port());
  ExpectEcho(*handler, "by its common name");
  const TTlsPeerReport& report = handler->PeerReport();
  EXPECT_TRUE(report.CommonNameOnly);
  EXPECT_NE(PeerReportText(report).find(
                "The certificate for localhost has no subject alternative names: it is accepted "
                "by its common name, as OpenSSL does, but browsers refuse such a certificate (RFC "
                "9525).\n"),
            std::string::npos)
      << PeerReportText(report);
  handler->CloseTransport();
  // One with alternative names says nothing of the kind.
  OpensslServer good(Ca().ServerCert(), Ca().ServerKey());
  auto other = TrustingHandler();
  Connect(*other, "localhost", good.Port());
  EXPECT_FALSE(other->PeerReport().CommonNameOnly);
  EXPECT_EQ(PeerReportText(other->PeerReport()).find("RFC 9525"), std::string::npos);
}

TEST(SSLIOHandler, RefusedCertificateAcceptedOnRequestIsStillReported) {
  OpensslServer server(Ca().ExpiredCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  handler->SSLOptions()->AcceptRefusedCertificate = true;
  int reports = 0;
  handler->OnPeerReport = [&](TSSLIOHandlerSocket*, const TTlsPeerReport&) { ++reports; };
  Connect(*handler, "localhost", server.Port());
  ExpectEcho(*handler, "going on");
  const TTlsPeerReport& report = handler->PeerReport();
  // One report for the whole handshake, although it was first refused and then completed.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(report.Completed);
  EXPECT_TRUE(report.RefusalIgnored);
  // Letting the refusal through does not erase it: OpenSSL's error code and the reason stay next
  // to Completed, so a caller must look at RefusalIgnored to tell this from a good certificate.
  EXPECT_EQ(report.VerifyError, X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_NE(report.Refusal.find("certificate has expired"), std::string::npos) << report.Refusal;
  // The chain holds just the server's certificate; the authority, known from the local root file,
  // is not added to it.
  ASSERT_EQ(report.Chain.size(), 1u);
  EXPECT_EQ(report.Chain[0].NotAfter, "2021-01-01 00:00:00 UTC");
}

// The server presents the right certificate only to a client that names "localhost".
// Peers that are no TLS server: the refusal says which way the handshake broke.
TEST(SSLIOHandler, APeerThatSpeaksNoTlsIsRefusedForWhatItDid) {
  struct Row {
    const char* what;
    std::function<void(test::Script&)> answer;
    TTlsRefusalReason reason;
    const char* text;
  };
  const Row rows[] = {
      {"closes at once", [](test::Script& s) { s.ExpectBytes(1).Close(); }, trPeerClosed,
       "The server closed the connection during the handshake"},
      {"answers in plain HTTP",
       [](test::Script& s) {
         s.ExpectBytes(1).Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n").Close();
       },
       trHandshakeFailed, "The handshake failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::ScriptedServer server;
    row.answer(server.OnConnection(0));
    auto handler = TrustingHandler();
    EXPECT_TRUE(
        RefusedBecause(Refusal(*handler, "localhost", server.Port()), row.reason, row.text));
    handler->CloseTransport();
  }
}

TEST(SSLIOHandler, HostNameIsSentAsServerNameButAnAddressIsNot) {
  OpensslServer server(
      Ca().WrongHostCert(), Ca().ServerKey(),
      {"-servername", "localhost", "-cert2", Ca().ServerCert(), "-key2", Ca().ServerKey()});
  auto by_name = TrustingHandler();
  Connect(*by_name, "localhost", server.Port());
  ExpectEcho(*by_name, "sni");
  by_name->CloseTransport();  // the test server serves one connection at a time
  auto by_address = TrustingHandler();
  EXPECT_TRUE(RefusedBecause(Refusal(*by_address, "127.0.0.1", server.Port()), trCertificate,
                             "the certificate is for wrong.invalid, not 127.0.0.1"));
}

TEST(SSLIOHandler, ServerOfferingOnlyTls10IsRefusedForItsProtocol) {
  const std::vector<std::string> tls10_only = {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey(), tls10_only);
  // The server does speak TLS 1.0 to a client that allows it.
  const auto probe = test::RunCommand(
      {test::kOpenssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
       "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile", Ca().CaCert()},
      "", 10000);
  ASSERT_NE(probe.output.find("Protocol  : TLSv1\n"), std::string::npos) << probe.output;

  for (const std::string ciphers : {"", "DEFAULT:@SECLEVEL=0"}) {
    SCOPED_TRACE("cipher list '" + ciphers + "'");
    for (TSSLVersion method : {sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1}) {
      auto handler = TrustingHandler();
      handler->SSLOptions()->Method = method;
      handler->SSLOptions()->CipherList = ciphers;
      EXPECT_TRUE(RefusedBecause(Refusal(*handler, "localhost", server.Port()), trProtocolVersion,
                                 "The server accepts none of the protocol versions this client "
                                 "offers (TLS 1.2 and newer): tlsv1 alert protocol version."))
          << method;
      EXPECT_TRUE(handler->PeerReport().Chain.empty());
    }
  }
}

TEST(SSLIOHandler, PlainTransferThenTlsOnTheSameConnectionRunsOneHandshake) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  std::vector<std::string> messages;  // outlives the handler, whose close reports too
  auto handler = TrustingHandler();
  handler->OnStatusInfo = [&](const std::string& message) { messages.push_back(message); };
  handler->SetPlainTransfer(true);
  Connect(*handler, "localhost", server.Port());
  // The connection asks the handler through the seam whether TLS is in use.
  const TIOHandler& seam = *handler;
  EXPECT_FALSE(seam.TlsInUse());
  EXPECT_EQ(handler->TlsSession, nullptr);
  EXPECT_NE(handler->TlsContext(), nullptr);
  EXPECT_TRUE(messages.empty());

  handler->SetPlainTransfer(false);
  EXPECT_FALSE(handler->PlainTransfer());
  EXPECT_TRUE(seam.TlsInUse());
  ASSERT_NE(handler->TlsSession, nullptr);
  TSSLSocket* session = handler->TlsSession.get();
  EXPECT_EQ(CipherMessages(messages), 1);
  handler->SetPlainTransfer(false);  // already TLS: nothing happens
  EXPECT_EQ(handler->TlsSession.get(), session);
  EXPECT_EQ(CipherMessages(messages), 1);
  ExpectEcho(*handler, "after the switch");
}

TEST(SSLIOHandler, WritingFalseTwiceAfterADirectConnectRunsOneHandshake) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  std::vector<std::string> messages;  // outlives the handler, whose close reports too
  auto handler = TrustingHandler();
  handler->OnStatusInfo = [&](const std::string& message) { messages.push_back(message); };
  Connect(*handler, "localhost", server.Port());
  // The direct connect has already run the handshake, so both writes find TLS in place and must
  // change nothing.
  handler->SetPlainTransfer(false);
  handler->SetPlainTransfer(false);
  EXPECT_EQ(CipherMessages(messages), 1);
  ExpectEcho(*handler, "one handshake");
}

// Opens a plain CONNECT tunnel through squid to localhost:port; the TLS switch is left to the
// test, with ExpectedHost already the tunnel's target.
std::unique_ptr<TSSLIOHandlerSocket> TunnelThrough(test::SquidServer& squid, int port,
                                                   bool accept_refused = false) {
  auto handler = TrustingHandler();
  handler->SSLOptions()->AcceptRefusedCertificate = accept_refused;
  // Must come before Connect, or the handshake would be attempted with the proxy itself.
  handler->SetPlainTransfer(true);
  Connect(*handler, "127.0.0.1", squid.Port());
  const std::string target = "localhost:" + std::to_string(port);
  SendText(*handler, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  // Reads up to the blank line that ends the proxy's reply. The server inside the tunnel waits for
  // the client to start TLS, so no handshake bytes can be mixed in here.
  const std::string reply = ReceiveUntil(*handler, "\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  handler->ExpectedHost = "localhost";
  return handler;
}

// The tunnel case: plain CONNECT to a real proxy, then TLS to the final host inside it.
TEST(SSLIOHandler, TunnelThroughAProxyThenSwitchToTls) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  test::SquidServer squid;
  squid.Start();
  auto handler = TunnelThrough(squid, server.Port());
  handler->SetPlainTransfer(false);
  ASSERT_NE(handler->TlsSession, nullptr);
  ExpectEcho(*handler, "through the tunnel");
}

TEST(SSLIOHandler, TunnelToAHostTheCertificateIsNotForFails) {
  OpensslServer server(Ca().WrongHostCert(), Ca().ServerKey());
  test::SquidServer squid;
  squid.Start();
  auto handler = TunnelThrough(squid, server.Port());
  try {
    handler->SetPlainTransfer(false);
    FAIL() << "handshake accepted a certificate for another name";
  } catch (const EOSSLConnectError& e) {
    EXPECT_TRUE(
        RefusedBecause(e, trCertificate, "the certificate is for wrong.invalid, not localhost"));
    // A name mismatch is no sign of inspection.
    ASSERT_NE(e.Report, nullptr);
    EXPECT_EQ(e.Report->TunnelProxy, "127.0.0.1:" + std::to_string(squid.Port()));
    EXPECT_TRUE(e.Report->Inspection.empty()) << e.Report->Inspection;
  }
}

// A chain from a CA nobody here trusts, through a tunnel of a proxy that only relays: nothing
// shows inspection, so both readings are named, also when the refusal is let through.
TEST(SSLIOHandler, AnUntrustedChainLetThroughATunnelNamesBothReadings) {
  OpensslServer server(test::OtherCa().ServerCert(), test::OtherCa().ServerKey());
  test::SquidServer squid;
  squid.Start();
  auto handler = TunnelThrough(squid, server.Port(), true);
  handler->SetPlainTransfer(false);
  ExpectEcho(*handler, "let through");
  const TTlsPeerReport& report = handler->PeerReport();
  EXPECT_TRUE(report.Completed);
  EXPECT_TRUE(report.RefusalIgnored);
  EXPECT_EQ(report.InspectionEvidence, ieNone);
  EXPECT_NE(report.Inspection.find("The certificate for localhost was issued by \"CN=proxytest "
                                   "test CA\", which is not trusted: the service's own CA, or a "
                                   "proxy that inspects TLS (the connection runs through the "
                                   "proxy at 127.0.0.1:" +
                                   std::to_string(squid.Port()) + ")."),
            std::string::npos)
      << report.Inspection;
  EXPECT_EQ(report.Inspection.find("appears to inspect"), std::string::npos) << report.Inspection;
}

// A chain anchored in the added CA file, through a tunnel: the text names the certificate's
// own issuer (the 12th intermediate), not the anchor.
TEST(SSLIOHandler, TheIssuerNamedIsTheCertificatesOwnNotTheAnchor) {
  OpensslServer server(Ca().DeepChainCert(), Ca().ServerKey(),
                       {"-cert_chain", Ca().DeepChainIntermediates()});
  test::SquidServer squid;
  squid.Start();
  auto handler = TunnelThrough(squid, server.Port());
  handler->SetPlainTransfer(false);
  ExpectEcho(*handler, "anchored in the file");
  const TTlsPeerReport& report = handler->PeerReport();
  EXPECT_TRUE(report.TrustedThroughAddedFile);
  EXPECT_EQ(report.AddedCaFile, Ca().CaCert());
  EXPECT_NE(report.Inspection.find("The certificate for localhost was issued by \"CN=proxytest "
                                   "test CA intermediate 12\", trusted only through the added CA "
                                   "file " +
                                   Ca().CaCert() +
                                   ": the service's own CA, or a proxy that "
                                   "inspects TLS"),
            std::string::npos)
      << report.Inspection;
}

TEST(SSLIOHandler, MissingLibraryFailsOnlyWhenTlsIsNeeded) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  test::LibraryNamesGuard guard;
  SslLibraryName = "libproxytest-no-such-ssl.so.3";

  // Plain first: the connect succeeds; the switch to TLS reports the library.
  auto plain_first = TrustingHandler();
  plain_first->SetPlainTransfer(true);
  EXPECT_NO_THROW(Connect(*plain_first, "localhost", server.Port()));
  // With the library missing, the plain connect leaves the context null and does not fail; the
  // error waits until TLS is really asked for.
  EXPECT_EQ(plain_first->TlsContext(), nullptr);
  try {
    plain_first->SetPlainTransfer(false);
    FAIL() << "switched without a library";
  } catch (const EOSSLCouldNotLoadSSLLibrary& e) {
    EXPECT_STREQ(e.what(), "Could not load SSL library.");
  }
  // A failed switch leaves the handler in plain mode, so its state still matches what the
  // connection carries.
  EXPECT_TRUE(plain_first->PlainTransfer());

  // TLS at once: the connect fails after the TCP connection was opened.
  auto direct = TrustingHandler();
  try {
    Connect(*direct, "localhost", server.Port());
    FAIL() << "connected without a library";
  } catch (const EOSSLCouldNotLoadSSLLibrary& e) {
    EXPECT_STREQ(e.what(), "Could not load SSL library.");
  }
  EXPECT_TRUE(direct->IsTransportOpen());
  // Neither failure may leave a context counted, although both handlers still exist at this point.
  EXPECT_EQ(TlsContextCount, 0);
}

TEST(SSLIOHandler, StatusInfoReportsEveryStateAndOneCipherLine) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  std::vector<std::string> messages;  // outlives the handler, whose close reports too
  auto handler = TrustingHandler();
  handler->OnStatusInfo = [&](const std::string& message) { messages.push_back(message); };
  Connect(*handler, "localhost", server.Port());
  // Three messages are the least that lets the loop below check two states, since the last one is
  // the cipher line and is left out.
  ASSERT_GE(messages.size(), 3u);
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_TRUE(IsStateMessage(messages[i])) << messages[i];
  }
  const std::string& cipher = messages.back();
  // OpenSSL gives the TLS_ prefix to the suites of TLS 1.3, so this also expects the newest
  // protocol to be negotiated. The version part below stops after "TLSv1." and would accept any
  // minor version.
  EXPECT_EQ(cipher.rfind("Cipher: name = TLS_", 0), 0u) << cipher;
  for (const char* part : {"; description = ", "; bits = ", "; version = TLSv1."}) {
    EXPECT_NE(cipher.find(part), std::string::npos) << part << " in " << cipher;
  }
  EXPECT_EQ(cipher.substr(cipher.size() - 2), "; ");
  EXPECT_EQ(CipherMessages(messages), 1);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "SSL status: \"SSL negotiation finished successfully\""),
            messages.end());
  TSSLCipher* info = handler->TlsSession->CipherInfo();
  // Rebuilds the complete line from the live session, which fixes the order of the parts, the
  // separators and the trailing "; ".
  EXPECT_EQ(messages.back(), "Cipher: name = " + info->CipherName() +
                                 "; description = " + info->CipherDescription() +
                                 "; bits = " + std::to_string(info->CipherBits()) +
                                 "; version = " + info->CipherVersion() + "; ");
}

TEST(SSLIOHandler, StatusEventThatFailsEndsTheConnectWithItsFailure) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  // Thrown from a callback that OpenSSL runs during the handshake. It must come out of Connect
  // with its own text, without the usual start for refused handshakes.
  handler->OnStatusInfo = [](const std::string&) { throw EException("status refused"); };
  EXPECT_EQ(ConnectFailure(*handler, "localhost", server.Port()), "status refused");
}

// One row of the verification table: the depth limit, what the program's event does when asked,
// and whether the connect should succeed.
struct VerifyCase {
  const char* what;
  int32_t depth;
  enum { kAccept, kRefuse, kRaise } answer;
  bool connects;
};

TEST(SSLIOHandler, VerifyPeerAndTheDepthRule) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  const VerifyCase cases[] = {
      {"depth 0 refuses the authority even when the program accepts", 0, VerifyCase::kAccept,
       false},
      {"depth 1 accepts the chain", 1, VerifyCase::kAccept, true},
      {"the program refuses", 1, VerifyCase::kRefuse, false},
      {"a failing event leaves OpenSSL's verdict", 1, VerifyCase::kRaise, true},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> subjects;
    auto handler = TrustingHandler();
    handler->SSLOptions()->VerifyMode = {sslvrfPeer};
    handler->SSLOptions()->VerifyDepth = c.depth;
    handler->OnVerifyPeer = [&](TX509& certificate) {
      subjects.push_back(certificate.SubjectOneLine());
      if (c.answer == VerifyCase::kRaise) throw EException("verify handler failed");
      return c.answer == VerifyCase::kAccept;
    };
    const std::optional<EOSSLConnectError> refusal = Refusal(*handler, "localhost", server.Port());
    if (c.connects) {
      EXPECT_FALSE(refusal) << refusal->what();
    } else {
      EXPECT_TRUE(RefusedBecause(refusal, trCertificate, "Certificate refused: "));
    }
    ASSERT_FALSE(subjects.empty());
    EXPECT_NE(subjects.front().find("proxytest test CA"), std::string::npos) << subjects.front();
    if (c.connects) {
      EXPECT_NE(subjects.back().find("localhost"), std::string::npos) << subjects.back();
      ExpectEcho(*handler, "verified");
    }
  }
}

TEST(SSLIOHandler, VerifyPeerCannotOverrideOpenSslsRefusalAndIsNotAskedWithoutVerifyMode) {
  OpensslServer untrusted(test::OtherCa().ServerCert(), test::OtherCa().ServerKey());
  auto handler = TrustingHandler();
  handler->SSLOptions()->VerifyMode = {sslvrfPeer};
  handler->SSLOptions()->VerifyDepth = 9;
  handler->OnVerifyPeer = [](TX509&) { return true; };
  EXPECT_TRUE(RefusedBecause(Refusal(*handler, "localhost", untrusted.Port()), trCertificate,
                             "unable to get local issuer certificate"));

  OpensslServer trusted(Ca().ServerCert(), Ca().ServerKey());
  int asked = 0;
  auto not_asked = TrustingHandler();
  not_asked->OnVerifyPeer = [&](TX509&) { return ++asked, false; };
  Connect(*not_asked, "localhost", trusted.Port());
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace proxytest
