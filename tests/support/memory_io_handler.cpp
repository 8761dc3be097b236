#include "tests/support/memory_io_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/connection_errors.h"
#include "stack/socket_error.h"
#include "stack/stack.h"
#include "tests/support/socket_failure.h"

namespace proxytest::test {

MemoryIOHandler::MemoryIOHandler(platform::TFrameworkComponent* owner) : TIOHandler(owner) {}

MemoryIOHandler::~MemoryIOHandler() {
  CloseTransport();
}

MemoryIOHandler& MemoryIOHandler::Deliver(std::string bytes) {
  if (!bytes.empty()) input_.push_back({Event::kBytes, std::move(bytes)});
  return *this;
}

MemoryIOHandler& MemoryIOHandler::DeliverSplit(const std::string& bytes,
                                               const std::vector<std::size_t>& cuts) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    cut = std::min(cut, bytes.size());
    if (cut > from) Deliver(bytes.substr(from, cut - from));
    from = std::max(from, cut);
  }
  return Deliver(bytes.substr(from));
}

MemoryIOHandler& MemoryIOHandler::DeliverBytewise(const std::string& bytes) {
  for (char c : bytes)
    Deliver(std::string(1, c));
  return *this;
}

MemoryIOHandler& MemoryIOHandler::PeerClose() {
  input_.push_back({Event::kClose, {}});
  return *this;
}

MemoryIOHandler& MemoryIOHandler::ReceiveError(int errno_value) {
  input_.push_back({Event::kError, {}, errno_value});
  return *this;
}

std::string MemoryIOHandler::Sent() const {
  std::string all;
  for (const std::string& piece : sends_)
    all += piece;
  return all;
}

void MemoryIOHandler::FailSendAfter(std::size_t accepted_bytes, int32_t result, int errno_value) {
  fail_send_after_ = accepted_bytes;
  fail_send_result_ = result;
  fail_send_errno_ = errno_value;
}

std::size_t MemoryIOHandler::PendingBytes() const {
  std::size_t n = 0;
  for (const Event& event : input_)
    n += event.bytes.size();
  return n;
}

bool MemoryIOHandler::FailsNow() {
  return ++operations_ == FailAtOperation;
}

void MemoryIOHandler::CloseTransport() {
  if (Open) ++CloseCount;
  Open = false;
}

void MemoryIOHandler::ConnectTransport(const std::string& host, int32_t port, const std::string&,
                                       int32_t, int32_t, int32_t, int32_t timeout_ms) {
  ++ConnectCount;
  ConnectedHost = host;
  ConnectedPort = port;
  ConnectTimeout = timeout_ms;
  if (!ConnectFailure.empty()) throw EException(ConnectFailure);
  Open = true;
}

bool MemoryIOHandler::WaitReadable(int32_t timeout_ms) {
  if (!Open) throw EConnClosedGracefully();
  Waits.push_back(timeout_ms);
  if (FailsNow()) {
    SetSocketFailure(FailErrno);
    SharedStack()->CheckSocketResult(-1);
  }
  return !input_.empty();
}

int32_t MemoryIOHandler::ReceiveBytes(void* buffer, int32_t count) {
  if (!Open) throw EClosedSocket();
  if (FailsNow()) {
    SetSocketFailure(FailErrno);
    return -1;
  }
  if (input_.empty() || count <= 0) {
    // A receive without a wait that saw data would block on a real socket.
    SetSocketFailure(EWOULDBLOCK);
    return -1;
  }
  Event& event = input_.front();
  switch (event.kind) {
    case Event::kClose:
      input_.pop_front();
      return 0;
    case Event::kError:
      SetSocketFailure(event.errno_value);
      input_.pop_front();
      return -1;
    case Event::kBytes:
      break;
  }
  const auto n = static_cast<int32_t>(std::min<std::size_t>(event.bytes.size(), count));
  std::memcpy(buffer, event.bytes.data(), static_cast<std::size_t>(n));
  event.bytes.erase(0, static_cast<std::size_t>(n));
  if (event.bytes.empty()) input_.pop_front();
  return n;
}

int32_t MemoryIOHandler::SendBytes(const void* buffer, int32_t count) {
  if (!Open) throw EClosedSocket();
  if (FailsNow()) {
    SetSocketFailure(FailErrno);
    return -1;
  }
  auto n = static_cast<std::size_t>(std::max(count, 0));
  if (MaxSendChunk > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(MaxSendChunk));
  if (fail_send_after_ > 0 && accepted_ + n > fail_send_after_) {
    if (fail_send_result_ < 0) SetSocketFailure(fail_send_errno_);
    return fail_send_result_;
  }
  if (n == 0) return 0;
  sends_.emplace_back(static_cast<const char*>(buffer), n);
  accepted_ += n;
  return static_cast<int32_t>(n);
}

void Delivery::Apply(MemoryIOHandler& io, const std::string& bytes) const {
  if (bytewise) {
    io.DeliverBytewise(bytes);
  } else {
    io.DeliverSplit(bytes, cuts);
  }
}

std::vector<Delivery> AllDeliveries(const std::string& bytes) {
  std::vector<Delivery> deliveries{{"whole", {}, false}};
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    deliveries.push_back({"cut at " + std::to_string(cut), {cut}, false});
  }
  if (bytes.size() > 1) deliveries.push_back({"bytewise", {}, true});
  return deliveries;
}

}  // namespace proxytest::test
