#include "tcp/tcp_connection.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <typeinfo>

#include "component/anti_freeze.h"
#include "platform/text.h"
#include "socket/io_handler_socket.h"
#include "stack/platform_stack.h"
#include "stack/socket_api.h"
#include "stack/socket_error.h"
#include "tcp/connection_intercept.h"

namespace proxytest {

namespace {

// Network order is big-endian: the same swap (or none) both ways, as ntohl and htonl.
uint32_t NetworkOrder(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
         (value >> 24);
}

// Bytes a stream read reserves ahead of the data, whatever count the peer announced.
constexpr int64_t kMaxReserveBytes = 1 << 20;

// What a receive gives when no bytes came within its wait.
constexpr int32_t kNothingWaiting = TIOHandler::kReceiveTimedOut;
// What a receive gives when the IO handler cannot wait for the bytes in the same call.
constexpr int32_t kCannotWait = -3;

// The most a receive asks for once receives keep coming back full (RecvBufferSize grown). Twice
// this measured slower and less steady on a 512 KiB second-level cache: the copies out of the
// kernel then leave the cache.
constexpr int32_t kMaxReceiveBytes = 128 << 10;

// A count large enough to mean "until the peer closes".
constexpr int32_t kUnlimitedCount = INT32_MAX;

// The low-water mark of a wait while a body's rest is owed: a proxy that forwards in 4 KiB
// writes would otherwise wake the reader for nearly every one. Below the least, a wait wakes
// for any byte (the last pieces of a body cost few wake-ups); the most keeps the copy out of
// the kernel in the cache.
constexpr int64_t kLeastLowWaterBytes = 16 << 10;
constexpr int64_t kMostLowWaterBytes = 64 << 10;

int32_t LowWaterFor(int64_t owed) {
  if (owed < kLeastLowWaterBytes) return 1;
  return static_cast<int32_t>(std::min(owed, kMostLowWaterBytes));
}

// The mark of a bulk transfer that the reader keeps up with: a fast sender's bytes then wake it
// per segment, and the wake-ups cost the sender more than the copies (a 256 MiB body from a
// local server took twice as long). Smaller marks are met by every segment of 64 KiB.
constexpr int64_t kBulkLowWaterBytes = kMaxReceiveBytes;

bool CheckSocketResult(int32_t result, std::initializer_list<int32_t> ignorable) {
  if (result != -1) return false;
  return SharedStack()->CheckSocketResult(result, ignorable);
}

// Runs body, then finish, also when body raises.
template <typename Body, typename Finish>
auto RunThenFinish(Body&& body, Finish&& finish) {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      finish();
    } else {
      auto result = body();
      finish();
      return result;
    }
  } catch (...) {
    finish();
    throw;
  }
}

}  // namespace

TTCPConnection::TTCPConnection(platform::TFrameworkComponent* owner)
    : TComponent(owner),
      greeting_reply_(std::make_unique<TRFCReply>()),
      pending_input_(std::make_unique<TManagedBuffer>()),
      last_reply_(std::make_unique<TRFCReply>()),
      receive_scratch_(std::make_unique<TSimpleBuffer>()) {
  pending_input_->OnBytesConsumed = [this](TSimpleBuffer* sender, int32_t count) {
    InputConsumed(sender, count);
  };
}

TTCPConnection::~TTCPConnection() {
  ReleaseTransport();
  if (OwnsIOHandler) FreeOwnedIOHandler();
  if (io_handler_ != nullptr && io_handler_->PhaseRelay() == this)
    io_handler_->SetPhaseRelay(nullptr);
}

// --- links ----------------------------------------------------------------------------------

void TTCPConnection::SetIOHandler(TIOHandler* handler) {
  if (handler == io_handler_) return;
  if (io_handler_ != nullptr && io_handler_->PhaseRelay() == this)
    io_handler_->SetPhaseRelay(nullptr);
  if (OwnsIOHandler) FreeOwnedIOHandler();
  io_handler_ = handler;
  socket_link_ = dynamic_cast<TIOHandlerSocket*>(handler);
  if (handler != nullptr) {
    FreeNotification(handler);
    // The steps the handler runs (connect, SOCKS, TLS) are steps of this connection's calls.
    handler->SetPhaseRelay(this);
  }
}

void TTCPConnection::SetIntercept(TConnectionIntercept* intercept) {
  intercept_ = intercept;
  if (intercept != nullptr) FreeNotification(intercept);
}

void TTCPConnection::FreeOwnedIOHandler() {
  std::unique_ptr<TIOHandler> owned(io_handler_);
  io_handler_ = nullptr;
  socket_link_ = nullptr;
  OwnsIOHandler = false;
}

void TTCPConnection::Notification(platform::TFrameworkComponent* component,
                                  platform::TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != platform::TOperation::opRemove) return;
  if (component == io_handler_) {
    io_handler_ = nullptr;
    socket_link_ = nullptr;
    OwnsIOHandler = false;
  }
  if (component == intercept_) intercept_ = nullptr;
}

// --- connection state -----------------------------------------------------------------------

void TTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TTCPConnection::ResetInput() {
  pending_input_->Clear();
  LinkClosed = false;
}

bool TTCPConnection::IsConnected() {
  DetectDisconnect(false, false);
  return io_handler_ != nullptr && io_handler_->IsTransportOpen();
}

void TTCPConnection::DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer) {
  bool closed = false;
  if (LinkClosed || io_handler_ == nullptr) {
    if (io_handler_ != nullptr) {
      // The first detection after the peer closed completes the close and tells about it.
      if (io_handler_->IsTransportOpen()) {
        ReleaseTransport();
        ReportStatus(hsDisconnected);
        NotifyDisconnected();
      }
      closed = true;
    }
  } else {
    closed = !io_handler_->IsTransportOpen();
  }
  if (closed && raise_if_disconnected && (pending_input_->Size() == 0 || ignore_buffer)) {
    throw EConnClosedGracefully();
  }
}

std::string TTCPConnection::TimeoutStep() const {
  return TimeoutPeer.empty() ? std::string()
                             : PhaseWithPeer(TimeoutPhase, TimeoutPeer, TimeoutTarget);
}

int32_t TTCPConnection::WithinCall(int32_t own_ms) const {
  if (CallDeadline.Unlimited()) return own_ms;
  // A call whose time is up still lets a wait look once: it then fails in time.
  const int32_t left = std::max(1, CallDeadline.LeftMs());
  return own_ms > 0 ? std::min(own_ms, left) : left;
}

void TTCPConnection::CheckCallDeadline(const std::string& step) const {
  if (CallDeadline.Passed()) throw ETotalTimeout(CallDeadline.LimitMs(), step);
}

void TTCPConnection::RaiseAsCallTimeout(std::exception_ptr failure, const std::string& step) const {
  if (CallDeadline.Passed()) {
    try {
      std::rethrow_exception(failure);
    } catch (const ETotalTimeout&) {
      throw;
    } catch (const EReadTimeout& timeout) {
      throw ETotalTimeout(CallDeadline.LimitMs(), timeout.Step.empty() ? step : timeout.Step);
    } catch (const EConnectTimeout& timeout) {
      throw ETotalTimeout(CallDeadline.LimitMs(), timeout.Step.empty() ? step : timeout.Step);
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

void TTCPConnection::PollForPeerClose(bool raise_if_disconnected) {
  constexpr int32_t kPeerClosePollMs = 1;
  FillInputBuffer(raise_if_disconnected, kPeerClosePollMs, false);
}

void TTCPConnection::ReleaseTransport() {
  if (io_handler_ == nullptr) return;
  LinkClosed = true;
  if (intercept_ != nullptr) intercept_->Detach();
  io_handler_->CloseTransport();
}

void TTCPConnection::CloseConnection() {
  ReportStatus(hsDisconnecting);
  ReleaseTransport();
  if (OwnsIOHandler) FreeOwnedIOHandler();
  NotifyDisconnected();
  ReportStatus(hsDisconnected);
}

// --- reading --------------------------------------------------------------------------------

void TTCPConnection::InputConsumed(TSimpleBuffer*, int32_t count) {
  ReportWork(wmRead, count);
}

int32_t TTCPConnection::FillInputBuffer(bool raise_if_disconnected, int32_t timeout_ms,
                                        bool raise_on_timeout) {
  if (timeout_ms == DefaultTimeLimit) timeout_ms = ReadTimeout == 0 ? NoTimeLimit : ReadTimeout;
  // A look without waiting (0) stays one; any other wait ends with the call's time.
  if (timeout_ms != 0 && !CallDeadline.Unlimited()) {
    timeout_ms = WithinCall(timeout_ms == NoTimeLimit ? 0 : timeout_ms);
  }
  DetectDisconnect(raise_if_disconnected, false);
  if (!IsConnected()) {
    if (raise_if_disconnected) throw ENotConnected();
    return 0;
  }
  while (true) {
    // A peer that sends a byte now and then keeps every single wait short: the call's time
    // bounds them all.
    if (raise_on_timeout) CheckCallDeadline(TimeoutStep());
    // Without an intercept or the filter the scratch stage would only copy the bytes: they
    // are received straight behind the unread input.
    const bool direct = intercept_ == nullptr && !ASCIIFilter;
    const int32_t asked = ReceiveSize();
    int32_t count = kNothingWaiting;
    // In a busy transfer the bytes are there before they are asked for: taking them without
    // the wait saves a system call per receive.
    if (direct && last_receive_filled_) count = ReceiveIntoInput(asked, 0);
    if (count == kNothingWaiting || count == kCannotWait) {
      io_handler_->SetReceiveLowWater(direct ? OwedLowWater() : 1);
      count = WaitAndReceive(asked, direct, timeout_ms);
      if (count == kNothingWaiting) {
        if (raise_on_timeout) CheckCallDeadline(TimeoutStep());
        if (raise_on_timeout) throw EReadTimeout(EReadTimeout::kText, TimeoutStep());
        return -1;
      }
    }
    NoteReceive(asked, count);
    LinkClosed = count == 0;
    // A link that is gone rather than broken: the transport is released before the failure.
    if (CheckSocketResult(count, {WSAESHUTDOWN, WSAECONNABORTED})) {
      count = 0;
      ReleaseTransport();
      if (pending_input_->Size() == 0)
        SharedStack()->RaiseSocketFailure(SharedStack()->LastFailure);
    }
    if (count > 0 && !direct) count = StoreReceived(count);
    DetectDisconnect(raise_if_disconnected, false);
    // An intercept that consumed the whole receive leaves nothing to report: wait again.
    if (count == 0 && IsConnected()) continue;
    return count;
  }
}

int32_t TTCPConnection::OwedLowWater() const {
  const int64_t owed = owed_input_ - pending_input_->Size();
  // An open-ended body in bulk owes more than its part: the parts after it are waited for too.
  if (bulk_input_ && (owed >= kBulkLowWaterBytes || open_ended_body_))
    return static_cast<int32_t>(kBulkLowWaterBytes);
  return small_pieces_ ? LowWaterFor(owed) : 1;
}

void TTCPConnection::ForgetOwedInput() {
  if (owed_input_ == 0) return;
  owed_input_ = 0;
  // The body goes on: what its receives showed holds for its next part.
  if (!open_ended_body_) ForgetBodyInput();
}

void TTCPConnection::ForgetBodyInput() {
  small_pieces_ = false;
  bulk_input_ = false;
  full_receives_ = 0;
  // Other readers of the socket (a TLS handshake after a proxy's reply) wait for any byte.
  if (io_handler_ != nullptr && !LinkClosed) io_handler_->SetReceiveLowWater(1);
}

void TTCPConnection::BeginOpenEndedBody() {
  open_ended_body_ = true;
  full_receives_ = 0;
}

void TTCPConnection::EndOpenEndedBody() {
  if (!open_ended_body_) return;
  open_ended_body_ = false;
  owed_input_ = 0;
  ForgetBodyInput();
}

int32_t TTCPConnection::ReceiveSize() const {
  return std::max(receive_size_, RecvBufferSize);
}

void TTCPConnection::NoteReceive(int32_t asked, int32_t count) {
  // As many bytes as RecvBufferSize at once say that the peer sends faster than it is read:
  // more are likely waiting. A receive that comes back full asks for twice as much next time,
  // so that a bulk body costs fewer system calls; one that brings less than RecvBufferSize
  // ends the growth.
  last_receive_filled_ = count >= RecvBufferSize;
  const bool owed = owed_input_ > 0 || open_ended_body_;
  if (owed && count > 0 && count < kLeastLowWaterBytes) small_pieces_ = true;
  if (owed && count == asked && asked >= kMaxReceiveBytes) bulk_input_ = true;
  // A sender that writes each part on its own (a server's chunk of 32 KiB) never fills the
  // largest receive while the reader keeps up; parts that come whole and large, one receive
  // after another, are bulk as well.
  if (open_ended_body_) {
    full_receives_ = last_receive_filled_ ? full_receives_ + 1 : 0;
    if (int64_t{full_receives_} * RecvBufferSize >= kBulkLowWaterBytes) bulk_input_ = true;
  }
  if (!last_receive_filled_) {
    receive_size_ = 0;
  } else if (count == asked && asked < kMaxReceiveBytes) {
    receive_size_ = static_cast<int32_t>(std::min<int64_t>(int64_t{asked} * 2, kMaxReceiveBytes));
  }
}

int32_t TTCPConnection::ReceiveWithin(const platform::TDeadline& deadline, int32_t asked,
                                      bool direct) {
  struct TLimitScope {
    TIOHandler& io;
    ~TLimitScope() { io.ReceiveTimeout = 0; }
  } limit{*io_handler_};
  io_handler_->ReceiveTimeout = deadline.Unlimited() ? 0 : std::max(1, deadline.LeftMs());
  return direct ? ReceiveIntoInput(asked, std::nullopt) : ReceiveIntoScratch(asked);
}

int32_t TTCPConnection::ReceiveIntoScratch(int32_t asked) {
  receive_scratch_->SetSize(asked);
  return io_handler_->ReceiveBytes(receive_scratch_->Memory(), asked);
}

int32_t TTCPConnection::WaitAndReceive(int32_t asked, bool direct, int32_t timeout_ms) {
  if (direct) {
    const int32_t count = ReceiveIntoInput(asked, timeout_ms);
    if (count != kCannotWait) return count;
  }
  // One limit for the wait and the receive after it: a TLS record whose first bytes made the
  // socket readable is waited for with the time left.
  const platform::TDeadline deadline(timeout_ms);
  if (!io_handler_->WaitReadable(timeout_ms)) return kNothingWaiting;
  try {
    return ReceiveWithin(deadline, asked, direct);
  } catch (const EReadTimeout&) {
    return kNothingWaiting;
  }
}

int32_t TTCPConnection::ReceiveIntoInput(int32_t asked, std::optional<int32_t> wait_ms) {
  TManagedBuffer& input = *pending_input_;
  const int64_t unread = input.Size();
  input.SetSize(unread + asked);
  char* free_space = input.UnreadStart() + unread;
  int32_t count = -1;
  try {
    if (!wait_ms) {
      count = io_handler_->ReceiveBytes(free_space, asked);
    } else if (!io_handler_->ReceiveWaiting(free_space, asked, *wait_ms, count)) {
      count = kCannotWait;
    }
  } catch (...) {
    input.SetSize(unread);
    throw;
  }
  input.SetSize(unread + std::max(count, 0));
  input.Seek(0, platform::TSeekOrigin::soEnd);
  return count;
}

int32_t TTCPConnection::StoreReceived(int32_t count) {
  TSimpleBuffer& scratch = *receive_scratch_;
  scratch.SetSize(count);
  if (intercept_ != nullptr) {
    scratch.SetPosition(0);
    intercept_->FilterIncoming(&scratch);
    count = static_cast<int32_t>(scratch.Size());
  }
  if (ASCIIFilter) {
    for (int32_t i = 0; i < count; ++i)
      scratch.Memory()[i] &= 0x7F;
  }
  if (count > 0) pending_input_->Append(scratch.Memory(), count);
  return count;
}

std::string TTCPConnection::ReadLine(const std::string& terminator, int32_t timeout_ms,
                                     int32_t max_length) {
  if (max_length == -1) max_length = MaxLineLength;
  const std::string term = terminator.empty() ? std::string("\n") : terminator;
  LineWasSplit = false;
  LineTimedOut = false;
  int64_t searched = 0;
  while (true) {
    const int64_t size = pending_input_->Size();
    size_t found = std::string_view::npos;
    if (size > 0) {
      // Resume where the last pass stopped, less the bytes a terminator straddling the
      // previous receive and this one could start in.
      const int64_t from = std::max<int64_t>(0, searched - static_cast<int64_t>(term.size() - 1));
      found = std::string_view(pending_input_->UnreadStart(), static_cast<size_t>(size))
                  .find(term, static_cast<size_t>(from));
      searched = size;
    }
    if (found != std::string_view::npos) {
      if (max_length != 0 && static_cast<int64_t>(found) > max_length) {
        return TakeLongLinePart(max_length);
      }
      std::string line = pending_input_->TakeString(static_cast<int32_t>(found + term.size()));
      line.resize(found);
      if (term == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (max_length != 0 && searched > max_length) return TakeLongLinePart(max_length);
    DetectDisconnect(true, true);
    const int32_t received = FillInputBuffer(true, timeout_ms, timeout_ms == DefaultTimeLimit);
    // 0: the peer closed with a partial line buffered; -1: an explicit time-out passed.
    if (received <= 0) {
      LineTimedOut = true;
      return std::string();
    }
  }
}

std::string TTCPConnection::TakeLongLinePart(int32_t max_length) {
  if (MaxLineAction == maException) throw EReadLnMaxLineLengthExceeded();
  LineWasSplit = true;
  return pending_input_->TakeString(max_length);
}

std::string TTCPConnection::ReadNonEmptyLine(int32_t attempts) {
  std::string result;
  for (int32_t i = 0; i < attempts && result.empty(); ++i) {
    result = platform::Trim(ReadLine("\n", DefaultTimeLimit, -1));
  }
  return result;
}

void TTCPConnection::AwaitInput(int32_t count) {
  while (pending_input_->Size() < count) {
    FillInputBuffer(true, DefaultTimeLimit, true);
    DetectDisconnect(true, true);
  }
}

void TTCPConnection::ReadExact(void* buffer, int32_t count) {
  if (count <= 0 || buffer == nullptr) return;
  AwaitInput(count);
  std::memcpy(buffer, pending_input_->UnreadStart(), static_cast<size_t>(count));
  pending_input_->DiscardFront(count);
}

int32_t TTCPConnection::ReadInt32(bool convert) {
  uint32_t value = 0;
  ReadExact(&value, sizeof value);
  if (convert) value = NetworkOrder(value);
  return static_cast<int32_t>(value);
}

void TTCPConnection::ReadIntoStream(platform::TStream* stream, int32_t count, bool until_closed) {
  if (count == -1 && !until_closed) count = ReadInt32(true);
  if (count >= 0) {
    const int64_t position = stream->Position();
    // A count is what the peer announced, not what arrived: reserve only so much ahead.
    stream->SetSize(position + std::min<int64_t>(count, kMaxReserveBytes));
    stream->SetPosition(position);
  }
  int32_t remaining = until_closed ? kUnlimitedCount : count;
  // Until the close there is no count to run out: a body of more than 2 GiB goes on.
  const auto left_after = [until_closed](int32_t left, int32_t taken) {
    return until_closed ? left : left - taken;
  };
  StartWork(wmRead, until_closed ? 0 : count);
  RunThenFinish(
      [&] {
        const int64_t buffered = pending_input_->Size();
        if (buffered > 0) {
          const auto c = static_cast<int32_t>(std::min<int64_t>(buffered, remaining));
          stream->WriteBuffer(pending_input_->UnreadStart(), c);
          pending_input_->DiscardFront(c);
          remaining = left_after(remaining, c);
        }
        // Each chunk goes from the input buffer straight into the stream, then is consumed.
        const int32_t chunk_size = std::max(std::min(remaining, RecvBufferSize), 0);
        while (remaining > 0 && IsConnected()) {
          int32_t c = std::min(remaining, chunk_size);
          bool closed = false;
          // Until the close, the end wakes a wait under any mark.
          owed_input_ = remaining;
          try {
            AwaitInput(c);
            // All that a grown receive brought goes on at once: cut into chunks, each would
            // move the rest of the buffer to its front.
            c = static_cast<int32_t>(std::min<int64_t>(pending_input_->Size(), remaining));
          } catch (const EConnClosedGracefully&) {
            if (!until_closed) throw;
            // What arrived before the close is the end of the stream.
            c = static_cast<int32_t>(pending_input_->Size());
            closed = true;
          }
          if (c > 0) stream->WriteBuffer(pending_input_->UnreadStart(), c);
          if (closed) {
            pending_input_->Clear();
          } else {
            pending_input_->DiscardFront(c);
          }
          remaining = left_after(remaining, c);
        }
        // A close noticed before the call could satisfy it must not pass as a complete read.
        if (!until_closed && remaining > 0) {
          DetectDisconnect(true, true);
          throw ENotConnected();
        }
      },
      [&] {
        FinishWork(wmRead);
        if (stream->Size() > stream->Position()) stream->SetSize(stream->Position());
        ForgetOwedInput();
      });
}

std::string TTCPConnection::TakeAvailableInput() {
  if (IsConnected()) FillInputBuffer(false, DefaultTimeLimit, true);
  return pending_input_->TakeString(static_cast<int32_t>(pending_input_->Size()));
}

std::string TTCPConnection::ReadAllUntilClosed() {
  StartWork(wmRead, 0);
  return RunThenFinish(
      [&] {
        std::string result;
        while (IsConnected())
          result += TakeAvailableInput();
        return result;
      },
      [&] { FinishWork(wmRead); });
}

// --- numeric replies ------------------------------------------------------------------------

void TTCPConnection::ReadReply() {
  constexpr size_t kCodeLength = 3;
  platform::TStringList lines;
  std::string line = ReadNonEmptyLine(kUnlimitedCount);
  lines.Add(line);
  if (line.size() > kCodeLength && line[kCodeLength] == '-') {
    const std::string end_marker = line.substr(0, kCodeLength) + " ";
    do {
      line = ReadNonEmptyLine(kUnlimitedCount);
      lines.Add(line);
    } while (line.size() >= end_marker.size() &&
             !platform::SameText(std::string_view(line).substr(0, end_marker.size()), end_marker));
  }
  last_reply_->ParseReplyLines(lines);
}

int16_t TTCPConnection::CheckReplyCode(int16_t code, const std::vector<int16_t>& allowed) {
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
    RaiseReplyError();
  }
  return code;
}

int16_t TTCPConnection::ExpectReply(const std::vector<int16_t>& allowed) {
  ReadReply();
  return CheckReplyCode(static_cast<int16_t>(last_reply_->NumericCode()), allowed);
}

void TTCPConnection::RaiseReplyError() {
  throw EProtocolReplyError(last_reply_->NumericCode(), last_reply_->Text().Text());
}

void TTCPConnection::RaiseReplyError(const TExceptionRaiser& raise_as) {
  const std::string message = last_reply_->Text().Text();
  if (raise_as) raise_as(message);
  // A raiser that did not raise still must not let the caller continue; the code goes along.
  throw EProtocolReplyError(last_reply_->NumericCode(), message);
}

int16_t TTCPConnection::SendCommand(const std::string& command,
                                    const std::vector<int16_t>& allowed) {
  WriteLine(command);
  return ExpectReply(allowed);
}

// --- writing --------------------------------------------------------------------------------

void TTCPConnection::WriteText(const std::string& text) {
  if (!text.empty()) WriteBytes(text.data(), static_cast<int32_t>(text.size()), false);
}

void TTCPConnection::WriteLine(const std::string& text) {
  WriteText(text + "\r\n");
}

void TTCPConnection::WriteInt32(int32_t value, bool convert) {
  uint32_t bytes = static_cast<uint32_t>(value);
  if (convert) bytes = NetworkOrder(bytes);
  WriteBytes(&bytes, sizeof bytes, false);
}

void TTCPConnection::WriteBytes(const void* buffer, int32_t count, bool now) {
  if (count <= 0 || buffer == nullptr) return;
  DetectDisconnect(true, true);
  if (!IsConnected()) throw ENotConnected();
  if (pending_output_ == nullptr || now) {
    SendNow(buffer, count);
    return;
  }
  pending_output_->Append(buffer, count);
  if (PendingOutputThreshold > 0 && pending_output_->Size() >= PendingOutputThreshold) {
    FlushPendingWrites(PendingOutputThreshold);
  }
}

void TTCPConnection::SendNow(const void* buffer, int32_t count) {
  // A private copy, so that the intercept may rewrite the bytes; without one the caller's
  // bytes go as they are.
  TSimpleBuffer outgoing;
  const char* bytes = static_cast<const char*>(buffer);
  if (intercept_ != nullptr) {
    outgoing.Append(buffer, count);
    outgoing.SetPosition(0);
    intercept_->FilterOutgoing(&outgoing);
    count = static_cast<int32_t>(outgoing.Size());
    bytes = outgoing.Memory();
  }
  int32_t sent_total = 0;
  while (sent_total < count) {
    CheckCallDeadline(TimeoutStep());
    // A peer that takes nothing within the read time-out (or the call's time left) fails the
    // write instead of holding it.
    io_handler_->SendTimeout = WithinCall(ReadTimeout);
    const int32_t sent = io_handler_->SendBytes(bytes + sent_total, count - sent_total);
    if (sent < 0 && io_handler_->SendTimeout > 0 &&
        SharedStack()->SystemErrorCode() == WSAEWOULDBLOCK) {
      CheckCallDeadline(TimeoutStep());
      throw EWriteTimeout(TimeoutStep());
    }
    TAntiFreezeBase::RunHook(false, false);
    LinkClosed = sent == 0;
    DetectDisconnect(true, false);
    if (CheckSocketResult(sent, {WSAESHUTDOWN, WSAECONNABORTED, WSAECONNRESET})) {
      const int32_t code = SharedStack()->SystemErrorCode();
      ReleaseTransport();
      SharedStack()->RaiseSocketFailure(code);
    }
    ReportWork(wmWrite, sent);
    sent_total += sent;
  }
}

void TTCPConnection::BeginWriteBuffering(int32_t threshold) {
  pending_output_ = std::make_unique<TSimpleBuffer>();
  PendingOutputThreshold = threshold;
}

void TTCPConnection::EndWriteBuffering() {
  RunThenFinish([&] { FlushPendingWrites(-1); }, [&] { pending_output_.reset(); });
}

void TTCPConnection::FlushPendingWrites(int32_t count) {
  if (pending_output_ == nullptr || pending_output_->Size() == 0) return;
  TSimpleBuffer& pending = *pending_output_;
  if (count != -1 && pending.Size() >= count) {
    WriteBytes(pending.Memory(), count, true);
    pending.DiscardFront(count);
  } else {
    WriteBytes(pending.Memory(), static_cast<int32_t>(pending.Size()), true);
    pending.SetSize(0);
  }
}

void TTCPConnection::DiscardPendingWrites() {
  if (pending_output_ != nullptr) pending_output_->SetSize(0);
}

void TTCPConnection::WriteFromStream(platform::TStream* stream, bool all, bool with_count,
                                     int32_t size) {
  if (all) stream->SetPosition(0);
  const int64_t end = size == 0 ? stream->Size() : stream->Position() + size;
  const auto total = static_cast<int32_t>(end - stream->Position());
  if (with_count) WriteInt32(total, true);
  StartWork(wmWrite, total);
  RunThenFinish(
      [&] {
        std::vector<char> chunk(static_cast<size_t>(SendBufferSize));
        while (true) {
          const auto c =
              static_cast<int32_t>(std::min<int64_t>(end - stream->Position(), SendBufferSize));
          if (c <= 0) break;
          const int32_t read = stream->Read(chunk.data(), c);
          if (read <= 0) throw ENoDataToRead();
          WriteBytes(chunk.data(), read, false);
        }
      },
      [&] { FinishWork(wmWrite); });
}

int32_t TTCPConnection::WriteFileContents(const std::string& file_name, bool allow_transmit) {
  std::error_code error;
  if (!std::filesystem::exists(file_name, error) ||
      std::filesystem::is_directory(file_name, error)) {
    throw EFileNotFound(platform::Format("File \"%s\" not found", file_name.c_str()));
  }
  // Only a plain socket handler may hand its socket to the kernel: a derived handler (TLS)
  // must see every byte, and so must an intercept.
  if (FileServeHook != nullptr && intercept_ == nullptr && allow_transmit &&
      socket_link_ != nullptr && typeid(*socket_link_) == typeid(TIOHandlerSocket) &&
      socket_link_->Endpoint() != nullptr) {
    return static_cast<int32_t>(FileServeHook(socket_link_->Endpoint()->OsSocket, file_name));
  }
  platform::TFileStream file(file_name, platform::TFileMode::fmOpenRead);
  WriteFromStream(&file, true, false, 0);
  return static_cast<int32_t>(file.Size());
}

}  // namespace proxytest
