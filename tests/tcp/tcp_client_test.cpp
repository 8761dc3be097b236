#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stream.h"
#include "tcp/connection_intercept.h"
#include "tcp/tcp_client.h"
#include "tests/support/memory_io_handler.h"

namespace proxytest {
namespace {

using test::MemoryIOHandler;

// A client over an in-memory handler that starts closed, as a fresh socket handler does.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io.Open = false;
    client.SetIOHandler(&io);
    client.SetHost("example.test");
    client.SetPort(7);
    client.OnStatus = [this](TComponent*, TStatus, const std::string& text) {
      log.push_back(text);
    };
    client.OnConnected = [this](TComponent* sender) {
      EXPECT_EQ(sender, &client);
      log.push_back("OnConnected");
    };
    client.OnDisconnected = [this](TComponent*) { log.push_back("OnDisconnected"); };
  }

  MemoryIOHandler io;
  TTCPClient client;
  std::vector<std::string> log;
};

TEST_F(ClientTest, OpenConnectionPreparesResetsConnectsAndReports) {
  client.PendingInput().Append("stale");
  client.LinkClosed = true;
  client.BoundIP = "127.0.0.1";
  client.OpenConnection(250);
  EXPECT_EQ(io.PrepareCount, 1);
  EXPECT_EQ(io.ConnectedHost, "example.test");
  EXPECT_EQ(io.ConnectedPort, 7);
  EXPECT_EQ(io.ConnectTimeout, 250);
  EXPECT_EQ(client.PendingInput().Size(), 0);
  EXPECT_FALSE(client.LinkClosed);
  EXPECT_EQ(log, (std::vector<std::string>{"Connected.", "OnConnected"}));
  EXPECT_FALSE(client.OwnsIOHandler) << "an assigned handler stays the caller's";
}

TEST_F(ClientTest, SecondOpenWhileConnectedRaisesAndChangesNothing) {
  client.OpenConnection();
  io.Deliver("still here\n");
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  EXPECT_EQ(io.ConnectCount, 1);
  EXPECT_EQ(client.ReadLine(), "still here");
}

TEST_F(ClientTest, UnnoticedPeerCloseBlocksReconnectUntilDetected) {
  client.OpenConnection();
  io.PeerClose();
  EXPECT_THROW(client.OpenConnection(), EAlreadyConnected);
  client.PollForPeerClose(false);
  client.OpenConnection();
  EXPECT_EQ(io.ConnectCount, 2);
}

TEST_F(ClientTest, FailedConnectReleasesTheTransportAndPassesTheFailureOn) {
  io.ConnectFailure = "Socket Error # 10061\r\nConnection refused.";
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EException& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_TRUE(client.LinkClosed);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(log.empty());
  io.ConnectFailure.clear();
  client.OpenConnection();
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(ClientTest, ConnectAndReadAllReturnsEverythingAndDisconnects) {
  io.Deliver("ab").Deliver("c").PeerClose();
  EXPECT_EQ(client.ConnectAndReadAll(), "abc");
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(
      log, (std::vector<std::string>{"Connected.", "OnConnected", "Disconnected.", "OnDisconnected",
                                     "Disconnecting.", "OnDisconnected", "Disconnected."}));
}

TEST_F(ClientTest, ConnectAndReadAllDisconnectsWhenTheReadFails) {
  client.ReadTimeout = 10;
  io.Deliver("partial");
  EXPECT_THROW(client.ConnectAndReadAll(), EReadTimeout);
  EXPECT_FALSE(io.Open);
  EXPECT_EQ(log.back(), "Disconnected.");
}

TEST_F(ClientTest, CloseConnectionReportsInOrder) {
  client.OpenConnection();
  log.clear();
  client.CloseConnection();
  EXPECT_EQ(log, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
  EXPECT_EQ(io.CloseCount, 1);
  EXPECT_EQ(client.IOHandler(), &io);
}

TEST_F(ClientTest, HostAndPortWritersAreVirtual) {
  struct Recording : TTCPClient {
    std::vector<std::string> seen;
    void SetHost(const std::string& host) override {
      seen.push_back("host " + host);
      host_ = host;
    }
    void SetPort(int32_t port) override {
      seen.push_back("port " + std::to_string(port));
      port_ = port;
    }
  } derived;
  TTCPClient& base = derived;
  base.SetHost("a");
  base.SetPort(80);
  EXPECT_EQ(derived.seen, (std::vector<std::string>{"host a", "port 80"}));
  EXPECT_EQ(base.Host(), "a");
  EXPECT_EQ(base.Port(), 80);
}

// Two chained intercepts: A on the connection, B nearer to the wire.
class InterceptChainTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    outer.SetInnerIntercept(&inner);
    Record(outer, "A");
    Record(inner, "B");
    client.SetIntercept(&outer);
  }

  void Record(TConnectionIntercept& intercept, const std::string& name) {
    intercept.OnConnect = [this, name](TConnectionIntercept*) {
      order.push_back(name + " connect");
    };
    intercept.OnDisconnect = [this, name](TConnectionIntercept*) {
      order.push_back(name + " disconnect");
    };
    // Each intercept wraps on send and unwraps on receive, so the chain must run in opposite
    // orders for the round trip to give back the original bytes.
    intercept.OnSend = [this, name](TConnectionIntercept*, platform::TStream* stream) {
      order.push_back(name + " send");
      std::string bytes(static_cast<size_t>(stream->Size()), '\0');
      stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream->SetPosition(0);
      stream->WriteString(name + "(" + bytes + ")");
    };
    intercept.OnReceive = [this, name](TConnectionIntercept*, platform::TStream* stream) {
      order.push_back(name + " receive");
      std::string bytes(static_cast<size_t>(stream->Size()), '\0');
      stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      const std::string prefix = name + "(";
      if (bytes.rfind(prefix, 0) == 0 && bytes.back() == ')') {
        bytes = bytes.substr(prefix.size(), bytes.size() - prefix.size() - 1);
      }
      stream->SetSize(0);
      stream->WriteString(bytes);
    };
  }

  TConnectionIntercept outer;
  TConnectionIntercept inner;
  std::vector<std::string> order;
};

TEST_F(InterceptChainTest, OuterRunsFirstOnSendAndConnectInnerFirstOnReceiveAndDisconnect) {
  client.OpenConnection();
  EXPECT_EQ(outer.AttachedConnection(), &client);
  EXPECT_EQ(inner.AttachedConnection(), &client);
  client.WriteText("hi");
  EXPECT_EQ(io.Sent(), "B(A(hi))");
  io.Deliver(io.Sent());
  char echoed[2];
  client.ReadExact(echoed, 2);
  EXPECT_EQ(std::string(echoed, 2), "hi");
  client.CloseConnection();
  EXPECT_EQ(order,
            (std::vector<std::string>{"A connect", "B connect", "A send", "B send", "B receive",
                                      "A receive", "B disconnect", "A disconnect"}));
  EXPECT_EQ(outer.AttachedConnection(), nullptr);
}

TEST_F(InterceptChainTest, DestroyedInnerInterceptIsDroppedFromTheChain) {
  auto middle = std::make_unique<TConnectionIntercept>();
  outer.SetInnerIntercept(middle.get());
  middle.reset();
  EXPECT_EQ(outer.InnerIntercept(), nullptr);
  client.OpenConnection();
  client.WriteText("x");
  EXPECT_EQ(io.Sent(), "A(x)");
}

TEST_F(InterceptChainTest, DestroyedInterceptIsDroppedFromTheConnection) {
  auto own = std::make_unique<TConnectionIntercept>();
  client.SetIntercept(own.get());
  own.reset();
  EXPECT_EQ(client.Intercept(), nullptr);
}

}  // namespace
}  // namespace proxytest
