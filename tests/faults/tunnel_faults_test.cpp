#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/http_errors.h"
#include "platform/stream.h"
#include "tcp/tcp_errors.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/scripted_server.h"
#include "tls/ssl_errors.h"
#include "tls/ssl_io_handler.h"

// A proxy's answers to CONNECT, and what comes through the tunnel after it: the scripted
// server plays the proxy and, after its answer, the TLS origin on the same connection.
namespace proxytest {
namespace {

using namespace std::string_literals;
using test::Body;
using test::ReplyError;
using test::TOutcome;
test::TlsOrigin::Session Answer(std::string reply, bool closeNotify = true, std::string raw = {}) {
  return test::TlsOrigin::Answer(std::move(reply), closeNotify, std::move(raw));
}

const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kSecureReply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure";
const std::string k407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";

// How the proxy answers the CONNECT: its bytes, and then optionally a TLS session.
struct Row {
  const char* name;
  std::string answer;
  bool tls = false;  // a TLS origin follows the answer on the same connection
  test::TlsOrigin::Session session{};
  bool silent = false;  // after the answer (and session), stay open instead of closing
  TOutcome outcome;
};

class TunnelFaults : public test::TunnelClientTest {
 protected:
  test::TObserved Run(test::ScriptedServer& server) {
    client_.ProxyParams().SetProxyPort(server.Port());
    return test::Observe(
        [&](platform::TStringStream& sink) { client_.GetToStream("https://localhost/x", &sink); });
  }

  void RunTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // No row leaves a descriptor behind once its connection and server are gone.
      const int descriptors = test::OpenDescriptors();
      RunRow(row, false);
      // The answer read one byte per receive ends the same; not where bytes follow the head
      // of an accepted answer, as whether they are there before the TLS switch is a race.
      const std::size_t head = row.answer.find("\r\n\r\n");
      const bool after_head = head != std::string::npos && head + 4 < row.answer.size();
      if (!row.answer.empty() && !(row.tls && after_head)) RunRow(row, true);
      EXPECT_EQ(test::OpenDescriptors(), descriptors) << row.name;
    }
  }

  void RunRow(const Row& row, bool drip) {
    SCOPED_TRACE(drip ? "dripped" : "whole");
    test::ScriptedServer server;
    test::Script& script = server.OnConnection(0).ExpectUntil("\r\n\r\n");
    if (!row.answer.empty()) {
      if (drip) {
        script.SendDrip(row.answer, 0);
      } else {
        script.Send(row.answer);
      }
    }
    if (row.tls) script.HandOff(origin_.Serve(row.session));
    if (row.silent) {
      script.StayOpen();
    } else {
      script.Close();
    }
    test::ExpectOutcome(Run(server), row.outcome, row.name);
    client_.CloseConnection();
  }

  void AnswerChallengeWithBody(const std::string& body);
};

TEST_F(TunnelFaults, RefusedAnswers) {
  RunTable({
      {"407 with a length body",
       k407 + "Content-Length: 6\r\n\r\ndenied",
       false,
       {},
       false,
       ReplyError("The proxy asks for Basic; Basic: no user name.", 407, "denied")},
      {"407 with a chunked body",
       k407 + "Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n",
       false,
       {},
       false,
       ReplyError("The proxy asks for Basic; Basic: no user name.", 407, "denied")},
      {"403 and a close",
       "HTTP/1.1 403 Forbidden\r\n\r\n",
       false,
       {},
       false,
       ReplyError("HTTP/1.1 403 Forbidden", 403, "")},
      {"502 with a body",
       "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\n\r\nbad",
       false,
       {},
       false,
       ReplyError("HTTP/1.1 502 Bad Gateway", 502, "bad")},
      {"proxy accepts and never answers",
       "",
       false,
       {},
       true,
       PROXYTEST_FAILS_STARTING(EReadTimeout,
                                "Read Timeout (CONNECT localhost:443 via 127.0.0.1:")},
      {"proxy closes at once",
       "",
       false,
       {},
       false,
       PROXYTEST_FAILS(EConnClosedGracefully, "Connection Closed Gracefully.")},
  });
}

TEST_F(TunnelFaults, AcceptedAnswers) {
  RunTable({
      {"200, then TLS", kEstablished, true, Answer(kSecureReply), false, Body("secure")},
      // The empty line is taken as the proxy's consent.
      {"an empty line, then TLS", "\r\n", true, Answer(kSecureReply), false, Body("secure")},
      // A length on a 200 to CONNECT describes no body: the tunnel starts right after the head.
      {"200 with a length, then TLS",
       "HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\n", true,
       Answer(kSecureReply), false, Body("secure")},
      {"200 chunked, then TLS",
       "HTTP/1.1 200 Connection established\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       Answer(kSecureReply), false, Body("secure")},
      // Any 2xx opens the tunnel; no second CONNECT goes into it.
      {"204, then TLS", "HTTP/1.1 204 No Content\r\n\r\n", true, Answer(kSecureReply), false,
       Body("secure")},
      {"201 with a length, then TLS", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\n", true,
       Answer(kSecureReply), false, Body("secure")},
  });
}

// An answer to CONNECT is read as any reply: a Content-Range that is no range makes it a bad
// reply, a legal one (also "*/length") is no obstacle.
TEST_F(TunnelFaults, ContentRangeInTheAnswer) {
  TOutcome bad = PROXYTEST_FAILS(EHTTPBadReply, "Bad reply: Content-Range \"\" is not a range");
  bad.more = [](const std::exception& e) {
    EXPECT_EQ(dynamic_cast<const EHTTPBadReply&>(e).Reason, brBadContentRange);
  };
  RunTable({
      {"407 with an empty Content-Range",
       k407 + "Content-Range:\r\nContent-Length: 0\r\n\r\n",
       false,
       {},
       false,
       bad},
      {"200 with an empty Content-Range",
       "HTTP/1.1 200 Connection established\r\nContent-Range:\r\n\r\n",
       false,
       {},
       false,
       bad},
      {"200 with an unsatisfied range, then TLS",
       "HTTP/1.1 200 Connection established\r\nContent-Range: bytes */1000\r\n\r\n", true,
       Answer(kSecureReply), false, Body("secure")},
  });
}

// The origin answers with a body that ends with the connection.
const std::string kUntilClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial";

TEST_F(TunnelFaults, WhatTheTunnelCarriesAfterTheAnswer) {
  TOutcome injected =
      PROXYTEST_FAILS(EHTTPBadReply, "The proxy sent data before the TLS handshake.");
  injected.more = [](const std::exception& e) {
    EXPECT_EQ(dynamic_cast<const EHTTPBadReply&>(e).Reason, brDataBeforeTlsHandshake);
  };
  TOutcome dropped = PROXYTEST_FAILS(EOSSLConnectError,
                                     "Error connecting with SSL. The server closed the connection "
                                     "during the handshake (unexpected eof while reading).");
  dropped.more = [](const std::exception& e) {
    EXPECT_EQ(dynamic_cast<const EOSSLConnectError&>(e).Reason, trPeerClosed);
  };
  RunTable({
      // Nothing may come from the proxy between its answer and the TLS handshake (the client
      // speaks first): plain bytes there would otherwise be read as the origin's reply.
      {"plain reply injected after the 200",
       kEstablished + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil", true,
       Answer(kSecureReply), false, injected},
      {"TLS alert bytes right after the 200", kEstablished + "\x15\x03\x03\x00\x02\x02\x28"s, true,
       Answer(kSecureReply), false, injected},
      {"an empty line, then the TLS peer drops", "\r\n", false, {}, false, dropped},
      {"until-close body ended with close_notify", kEstablished, true, Answer(kUntilClose), false,
       Body("partial")},
  });
}

// A TLS connection that breaks is reported as a TLS failure with OpenSSL's reason: a body
// that ends with the connection is complete only when the peer said so with close_notify.
TEST_F(TunnelFaults, TlsEndsWithoutCloseNotifyOrWithABrokenRecord) {
  struct Case {
    const char* name;
    test::TlsOrigin::Session session;
    TTlsTransferReason kind;
    std::string reason;  // part of OpenSSL's reason text in the message
  } cases[] = {
      {"until-close body, no close_notify", Answer(kUntilClose, false), ttEndedWithoutCloseNotify,
       "unexpected eof"},
      {"a broken record after the reply",
       Answer("HTTP/1.1 200 OK\r\n\r\npartial", false, "\x17\x03\x03\x00\x05hello"s), ttReadFailed,
       "bad record mac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer server;
    server.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send(kEstablished)
        .HandOff(origin_.Serve(c.session))
        .Close();
    const test::TObserved observed = Run(server);
    try {
      if (observed.error) std::rethrow_exception(observed.error);
      ADD_FAILURE() << "taken as complete: \"" << observed.body << "\"";
    } catch (const EOSSLTransferError& e) {
      EXPECT_EQ(e.Reason, c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised " << test::ClassOf(e) << " \"" << e.what()
                    << "\"; expected an EOSSLTransferError with OpenSSL's reason";
    }
    client_.CloseConnection();
  }
}

// A 407 answered with credentials: the challenge's body is read off the connection, so the
// second CONNECT goes out clean, on the same connection, with the proxy credentials.
void TunnelFaults::AnswerChallengeWithBody(const std::string& body) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(k407 + body)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
      .Close();
  client_.OnProxyAuthorization = [](TCustomHTTP*, TAuthentication* auth, bool& handled) {
    auth->SetCredentialUser("user");
    auth->SetCredentialPassword("pass");
    handled = true;
  };
  test::ExpectOutcome(Run(server), ReplyError("HTTP/1.1 403 Forbidden", 403, ""), "second CONNECT");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  const std::string received = server.Received(0);
  const std::size_t second = received.find("CONNECT ", 1);
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_NE(received.find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n", second), std::string::npos)
      << received;
}

TEST_F(TunnelFaults, AnsweredChallengeWithALengthBody) {
  AnswerChallengeWithBody("Content-Length: 6\r\n\r\ndenied");
}

TEST_F(TunnelFaults, AnsweredChallengeWithAChunkedBody) {
  AnswerChallengeWithBody("Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace proxytest
