#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/raw_socket.h"

// A scripted loopback server for byte-exact tests: it listens on 127.0.0.1 on a free port,
// records every byte each connection sends, and plays a script per connection written in the
// test itself:
//
//   ScriptedServer server;
//   server.OnConnection(0).ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n...").Close();
//   ... point the client at server.Port() and run it ...
//   ASSERT_TRUE(server.WaitReceivedContains(0, "Host: 127.0.0.1"));
//   EXPECT_EQ(server.Received(0), "GET / HTTP/1.1\r\n...");
//
// Scripts must be written before the client connects. Every wait has a time-out that fails the
// test with a message; the destructor stops every connection and joins every thread.
namespace proxytest::test {

// The steps one connection plays, in order. Reading steps wait for bytes the client sends (all
// bytes are recorded whatever the step); when the client closes or resets before a reading step
// is satisfied, the script stops there and the connection is closed. A script that runs out of
// steps keeps the connection open, recording, until the client closes it (as StayOpen does).
class Script {
 public:
  // Waits for a line: the bytes up to and including the next "\n". Every reading step gives
  // up after timeoutMs, failing the test with what it has received and closing the connection,
  // so that a client waiting for the server's next move is never left hanging.
  Script& ExpectLine(int timeoutMs = kWaitTimeoutMs);
  // Waits for n more bytes.
  Script& ExpectBytes(std::size_t n, int timeoutMs = kWaitTimeoutMs);
  // Waits for the bytes up to and including the next occurrence of delimiter.
  Script& ExpectUntil(std::string delimiter, int timeoutMs = kWaitTimeoutMs);
  // Waits for the client's orderly close (or reset).
  Script& ExpectClose(int timeoutMs = kWaitTimeoutMs);
  // Sends the bytes in one go.
  Script& Send(std::string bytes);
  // Sends the bytes one per send, pausing pauseMs between them, so the client sees every split.
  Script& SendDrip(std::string bytes, int pauseMs = 1);
  Script& Pause(int ms);
  // Half close: no more bytes from the server (FIN), the client may still send.
  Script& CloseWrite();
  // Orderly close: FIN, then records until the client closes too, so unread bytes never turn
  // the close into a reset. Ends the script.
  Script& Close();
  // Abortive close (SO_LINGER 0): the client sees ECONNRESET. Ends the script.
  Script& Reset();
  // Keeps the connection open, recording, until the client closes it or the server stops.
  Script& StayOpen();
  // Runs fn(fd) on the connection's thread with the accepted socket, switched to blocking mode
  // with kWaitTimeoutMs receive and send time-outs (e.g. to run a TLS server handshake). Bytes
  // fn reads itself are not recorded. fn must not close fd; the script goes on after it returns.
  // An exception from fn fails the test and ends the script.
  Script& HandOff(std::function<void(int fd)> fn);
  // Relays bytes both ways between the client and 127.0.0.1:port until both sides have closed,
  // e.g. a scripted proxy that answers CONNECT, then tunnels to nginx's TLS port. Client bytes
  // are still recorded; those received but not taken by a reading step are relayed first. Ends
  // the script.
  Script& RelayTo(int port);

  struct Step;  // one step; defined in scripted_server.cpp

  Script();
  ~Script();
  Script(const Script& other);
  Script& operator=(const Script& other);

 private:
  friend class ScriptedServer;
  friend class ConnectionRunner;
  std::vector<std::shared_ptr<const Step>> steps_;
};

class ScriptedServer {
 public:
  // Listens at once on 127.0.0.1 with a port of the kernel's choice and accepts on a thread.
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }

  // The script of the index-th accepted connection (counted from 0).
  Script& OnConnection(std::size_t index);
  // The script of every connection without one of its own; at first an empty script (record
  // until the client closes).
  Script& DefaultScript() { return defaultScript_; }

  std::size_t ConnectionCount() const;
  // Bytes connection i has sent so far ("" when there is no such connection yet).
  std::string Received(std::size_t i) const;

  // Each wait returns true as soon as the condition holds, and false after timeoutMs, adding a
  // test failure that says what was awaited and what has arrived. A predicate runs under the
  // server's lock: it must not call the server.
  bool WaitForConnections(std::size_t n, int timeoutMs = kWaitTimeoutMs);
  bool WaitReceived(std::size_t i, std::size_t byteCount, int timeoutMs = kWaitTimeoutMs);
  bool WaitReceived(std::size_t i, const std::function<bool(const std::string&)>& predicate,
                    int timeoutMs = kWaitTimeoutMs);
  bool WaitReceivedContains(std::size_t i, std::string_view text, int timeoutMs = kWaitTimeoutMs);
  // Waits until the client has closed (or reset) connection i.
  bool WaitClientClosed(std::size_t i, int timeoutMs = kWaitTimeoutMs);
  // Waits until connection i's script is over and its socket closed.
  bool WaitFinished(std::size_t i, int timeoutMs = kWaitTimeoutMs);
  // Whether connection i played every step of its script (false when the client left early).
  bool ScriptCompleted(std::size_t i) const;

  struct Connection;  // one accepted connection; defined in scripted_server.cpp

 private:
  void AcceptLoop();
  void StartConnection(int fd);
  void Serve(Connection& connection);
  bool WaitFor(std::unique_lock<std::mutex>& lock, int timeoutMs,
               const std::function<bool()>& done);
  bool WaitOnConnection(std::size_t i, int timeoutMs, std::string_view what,
                        const std::function<bool(const Connection&)>& done);

  RawWake wake_;  // signalled once at stop to wake every poll
  int listenFd_ = -1;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::size_t, Script> scripts_;
  Script defaultScript_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptThread_;

  friend class ConnectionRunner;
};

}  // namespace proxytest::test
