#include "tls/ssl_io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/squid_server.h"
#include "tests/tls/tls_fixture.h"

namespace proxytest {
namespace {

using test::Ca;
using test::Connect;
using test::OpensslServer;
using test::ReceiveUntil;
using test::SendText;
using test::TrustingHandler;

constexpr const char* kConnectError = "Error connecting with SSL.";

// Sends a line and expects it back reversed (the server's echo).
void ExpectEcho(TSSLIOHandlerSocket& handler, const std::string& line) {
  SendText(handler, line + "\n");
  EXPECT_EQ(ReceiveUntil(handler, "\n"), std::string(line.rbegin(), line.rend()) + "\n");
}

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
  return message.size() > prefix.size() + 1 && message.rfind(prefix, 0) == 0 &&
         message.back() == '"' && message.find('"', prefix.size()) == message.size() - 1;
}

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
  const Row rows[] = {
      {Tls().SSL_CTX_new, reinterpret_cast<void*>(&NoContext), "Error creating SSL context."},
      {Tls().SSL_new, reinterpret_cast<void*>(&NoSession), kConnectError},
      {Tls().SSL_set_ex_data, reinterpret_cast<void*>(&NoExData),
       "Error binding data to SSL socket."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    auto handler = TrustingHandler();
    {
      EntryOverride stand_in(row.entry, row.stand_in);
      EXPECT_EQ(ConnectFailure(*handler, "localhost", server.Port()), row.message);
    }
    handler->CloseTransport();  // frees whatever was made before the refusal
  }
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
  EXPECT_FALSE(handler->TryReceive(buffer, sizeof buffer, received));
  EXPECT_EQ(ReceiveUntil(*handler, "\n"), "ihg\n");
}

TEST(SSLIOHandler, PeerClosingWithoutCloseAlertReadsAsClosed) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  Connect(*handler, "localhost", server.Port());
  ExpectEcho(*handler, "before the end");
  server.Kill();
  ASSERT_TRUE(handler->WaitReadable(5000));
  char buffer[64];
  EXPECT_EQ(handler->ReceiveBytes(buffer, sizeof(buffer)), 0);
  // A close, not a protocol failure; the handler remembers that no close alert came.
  EXPECT_TRUE(handler->EndedWithoutCloseNotify());
}

TEST(SSLIOHandler, TrustThroughTheDefaultBundleVariable) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string previous = saved != nullptr ? saved : "";
  struct Restore {
    std::string value;
    bool had;
    ~Restore() { had ? setenv("SSL_CERT_FILE", value.c_str(), 1) : unsetenv("SSL_CERT_FILE"); }
  } restore{previous, saved != nullptr};

  setenv("SSL_CERT_FILE", Ca().CaCert().c_str(), 1);
  TSSLIOHandlerSocket trusting;  // the window's settings: SSLv3 family, no verify mode
  trusting.SSLOptions()->Method = sslvSSLv3;
  Connect(trusting, "localhost", server.Port());
  ExpectEcho(trusting, "trusted by bundle");
  trusting.CloseTransport();  // the test server serves one connection at a time

  // Another bundle trusts another authority: no loaded store may be reused for it.
  setenv("SSL_CERT_FILE", test::OtherCa().CaCert().c_str(), 1);
  TSSLIOHandlerSocket other;
  EXPECT_EQ(ConnectFailure(other, "localhost", server.Port()), kConnectError);
}

TEST(SSLIOHandler, CertificatesThatMustNotBeTrustedFailTheConnect) {
  struct Row {
    const char* what;
    std::string cert;
    std::string host;
  };
  const Row rows[] = {
      {"issued for another name", Ca().WrongHostCert(), "localhost"},
      {"issued for another address", Ca().WrongHostCert(), "127.0.0.1"},
      {"expired", Ca().ExpiredCert(), "localhost"},
      {"self-signed", Ca().SelfSignedCert(), "localhost"},
      {"from an untrusted authority", test::OtherCa().ServerCert(), "localhost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string key =
        row.cert == test::OtherCa().ServerCert() ? test::OtherCa().ServerKey() : Ca().ServerKey();
    OpensslServer server(row.cert, key);
    auto handler = TrustingHandler();
    EXPECT_EQ(ConnectFailure(*handler, row.host, server.Port()), kConnectError);
    // The TCP connection stays for the caller to close; closing frees the failed session.
    EXPECT_TRUE(handler->IsTransportOpen());
    handler->CloseTransport();
    EXPECT_EQ(handler->TlsSession, nullptr);
  }
}

// The server presents the right certificate only to a client that names "localhost".
TEST(SSLIOHandler, HostNameIsSentAsServerNameButAnAddressIsNot) {
  OpensslServer server(
      Ca().WrongHostCert(), Ca().ServerKey(),
      {"-servername", "localhost", "-cert2", Ca().ServerCert(), "-key2", Ca().ServerKey()});
  auto by_name = TrustingHandler();
  Connect(*by_name, "localhost", server.Port());
  ExpectEcho(*by_name, "sni");
  by_name->CloseTransport();  // the test server serves one connection at a time
  auto by_address = TrustingHandler();
  EXPECT_EQ(ConnectFailure(*by_address, "127.0.0.1", server.Port()), kConnectError);
}

TEST(SSLIOHandler, ServerOfferingOnlyTls10IsRefused) {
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
      EXPECT_EQ(ConnectFailure(*handler, "localhost", server.Port()), kConnectError) << method;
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
  EXPECT_EQ(handler->TlsSession, nullptr);
  EXPECT_NE(handler->TlsContext(), nullptr);
  EXPECT_TRUE(messages.empty());

  handler->SetPlainTransfer(false);
  EXPECT_FALSE(handler->PlainTransfer());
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
  handler->SetPlainTransfer(false);
  handler->SetPlainTransfer(false);
  EXPECT_EQ(CipherMessages(messages), 1);
  ExpectEcho(*handler, "one handshake");
}

// Opens a plain CONNECT tunnel through squid to localhost:port; the TLS switch is left to the
// test, with ExpectedHost already the tunnel's target.
std::unique_ptr<TSSLIOHandlerSocket> TunnelThrough(test::SquidServer& squid, int port) {
  auto handler = TrustingHandler();
  handler->SetPlainTransfer(true);
  Connect(*handler, "127.0.0.1", squid.Port());
  const std::string target = "localhost:" + std::to_string(port);
  SendText(*handler, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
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
    EXPECT_STREQ(e.what(), kConnectError);
  }
}

TEST(SSLIOHandler, MissingLibraryFailsOnlyWhenTlsIsNeeded) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  test::LibraryNamesGuard guard;
  SslLibraryName = "libproxytest-no-such-ssl.so.3";

  // Plain first: the connect succeeds; the switch to TLS reports the library.
  auto plain_first = TrustingHandler();
  plain_first->SetPlainTransfer(true);
  EXPECT_NO_THROW(Connect(*plain_first, "localhost", server.Port()));
  EXPECT_EQ(plain_first->TlsContext(), nullptr);
  try {
    plain_first->SetPlainTransfer(false);
    FAIL() << "switched without a library";
  } catch (const EOSSLCouldNotLoadSSLLibrary& e) {
    EXPECT_STREQ(e.what(), "Could not load SSL library.");
  }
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
  EXPECT_EQ(TlsContextCount, 0);
}

TEST(SSLIOHandler, StatusInfoReportsEveryStateAndOneCipherLine) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  std::vector<std::string> messages;  // outlives the handler, whose close reports too
  auto handler = TrustingHandler();
  handler->OnStatusInfo = [&](const std::string& message) { messages.push_back(message); };
  Connect(*handler, "localhost", server.Port());
  ASSERT_GE(messages.size(), 3u);
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_TRUE(IsStateMessage(messages[i])) << messages[i];
  }
  const std::string& cipher = messages.back();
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
  EXPECT_EQ(messages.back(), "Cipher: name = " + info->CipherName() +
                                 "; description = " + info->CipherDescription() +
                                 "; bits = " + std::to_string(info->CipherBits()) +
                                 "; version = " + info->CipherVersion() + "; ");
}

TEST(SSLIOHandler, StatusEventThatFailsEndsTheConnectWithItsFailure) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  auto handler = TrustingHandler();
  handler->OnStatusInfo = [](const std::string&) { throw EException("status refused"); };
  EXPECT_EQ(ConnectFailure(*handler, "localhost", server.Port()), "status refused");
}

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
    const std::string result = ConnectFailure(*handler, "localhost", server.Port());
    EXPECT_EQ(result, c.connects ? "connected" : kConnectError);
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
  EXPECT_EQ(ConnectFailure(*handler, "localhost", untrusted.Port()), kConnectError);

  OpensslServer trusted(Ca().ServerCert(), Ca().ServerKey());
  int asked = 0;
  auto not_asked = TrustingHandler();
  not_asked->OnVerifyPeer = [&](TX509&) { return ++asked, false; };
  Connect(*not_asked, "localhost", trusted.Port());
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace proxytest
