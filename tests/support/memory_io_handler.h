#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "socket/io_handler.h"

// An in-memory IO handler for unit tests of the connection and of the readers built on it:
// scripted input, a record of everything sent, and failures at chosen points.
//
//   MemoryIOHandler io;
//   io.Deliver("HTTP/1.1 200 OK\r\n").Deliver("\r\n").PeerClose();
//   connection.SetIOHandler(&io);   // the handler starts open (as after a connect)
//   ... read ...
//   EXPECT_EQ(io.Sent(), "GET / HTTP/1.1\r\n\r\n");
//
// Each queued event is met by one receive: a chunk of bytes (cut to the receive's size when
// larger), an orderly close (receive returns 0) or a receive error (-1 with the socket error
// set as the platform's stack reads it: errno, which it maps to its Windows Sockets code, or
// Winsock's own). With nothing queued, WaitReadable reports a
// time-out at once, so a read time-out costs no time.
namespace proxytest::test {

class MemoryIOHandler : public TIOHandler {
 public:
  explicit MemoryIOHandler(platform::TFrameworkComponent* owner = nullptr);
  ~MemoryIOHandler() override;

  // --- scripted input -------------------------------------------------------------------
  // One receive gets these bytes (or as many as it asks for; the rest stays first in line).
  MemoryIOHandler& Deliver(std::string bytes);
  // The bytes cut at the given offsets (ascending), one receive per piece.
  MemoryIOHandler& DeliverSplit(const std::string& bytes, const std::vector<std::size_t>& cuts);
  // One byte per receive.
  MemoryIOHandler& DeliverBytewise(const std::string& bytes);
  // After the queued bytes: a receive returns 0 (the peer closed).
  MemoryIOHandler& PeerClose();
  // After the queued bytes: a receive returns -1 with the socket error of errno_value.
  MemoryIOHandler& ReceiveError(int errno_value);

  // --- sending --------------------------------------------------------------------------
  // Every byte accepted by SendBytes, in order.
  std::string Sent() const;
  // The bytes of each SendBytes call that accepted something, one entry per call.
  const std::vector<std::string>& Sends() const { return sends_; }
  void ClearSent() { sends_.clear(); }
  // When above 0, a send accepts at most this many bytes (a short send).
  int32_t MaxSendChunk = 0;
  // When above 0, the send that would take the total of accepted bytes past this many
  // returns send_failure_result instead (0: link closed; -1: error with send_failure_errno).
  void FailSendAfter(std::size_t accepted_bytes, int32_t result, int errno_value = 0);

  // --- failure at the Nth operation -----------------------------------------------------
  // When above 0, the FailAtOperation-th call of WaitReadable, ReceiveBytes or SendBytes
  // (counted together from 1) returns a socket error (-1 with the error of FailErrno; WaitReadable
  // raises the ESocketError the stack makes of it).
  int FailAtOperation = 0;
  int FailErrno = ECONNRESET;
  int OperationCount() const { return operations_; }

  // --- transport state ------------------------------------------------------------------
  // Open from the start, as after a connect; CloseTransport closes and ConnectTransport
  // opens again.
  bool Open = true;
  int ConnectCount = 0;
  int CloseCount = 0;
  int PrepareCount = 0;
  // Arguments of the last ConnectTransport.
  std::string ConnectedHost;
  int32_t ConnectedPort = 0;
  int32_t ConnectTimeout = 0;
  // When set, ConnectTransport raises an EException with this message (and stays closed).
  std::string ConnectFailure;
  // Every time-out WaitReadable was asked for, in order.
  std::vector<int32_t> Waits;
  // Bytes not yet received.
  std::size_t PendingBytes() const;

  void AfterServerAccept() override {}
  void CloseTransport() override;
  void ConnectTransport(const std::string& host, int32_t port, const std::string& bound_ip,
                        int32_t bound_port, int32_t bound_port_low, int32_t bound_port_high,
                        int32_t timeout_ms) override;
  bool IsTransportOpen() override { return Open; }
  void PrepareTransport() override { ++PrepareCount; }
  // True when an event is queued; false (a time-out) at once otherwise. Raises
  // EConnClosedGracefully when the transport is closed, as the socket handle does.
  bool WaitReadable(int32_t timeout_ms) override;
  // Raise EClosedSocket "Disconnected." when the transport is closed.
  int32_t ReceiveBytes(void* buffer, int32_t count) override;
  int32_t SendBytes(const void* buffer, int32_t count) override;

 private:
  struct Event {
    enum Kind { kBytes, kClose, kError } kind;
    std::string bytes;
    int errno_value = 0;
  };
  // Counts the operation; true when it is the one to fail.
  bool FailsNow();

  std::deque<Event> input_;
  std::vector<std::string> sends_;
  std::size_t accepted_ = 0;
  std::size_t fail_send_after_ = 0;
  int32_t fail_send_result_ = 0;
  int fail_send_errno_ = 0;
  int operations_ = 0;
};

// Every way of cutting bytes into receives that a split-point test walks through: whole, cut
// once at every offset, and one byte per receive. Apply one to a fresh handler:
//   for (const Delivery& d : AllDeliveries(bytes)) { MemoryIOHandler io; d.Apply(io, bytes); ... }
struct Delivery {
  std::string name;  // for failure messages: "whole", "cut at 3", "bytewise"
  std::vector<std::size_t> cuts;
  bool bytewise = false;
  void Apply(MemoryIOHandler& io, const std::string& bytes) const;
};
std::vector<Delivery> AllDeliveries(const std::string& bytes);

}  // namespace proxytest::test
