#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/phase.h"
#include "platform/deadline.h"
#include "platform/stream.h"
#include "platform/time_limits.h"
#include "socket/io_handler.h"
#include "tcp/managed_buffer.h"
#include "tcp/rfc_reply.h"
#include "tcp/simple_buffer.h"
#include "tcp/tcp_errors.h"

namespace proxytest {

class TConnectionIntercept;
class TIOHandlerSocket;

// What ReadLine does with a line longer than its limit.
enum TMaxLineAction { maException, maSplit };

using TNotifyEvent = std::function<void(TComponent* sender)>;

// Raises an exception of a chosen class with the given message (see RaiseReplyError).
using TExceptionRaiser = std::function<void(const std::string& message)>;

// The buffered byte-stream connection. It owns no socket: it reads and writes through an IO
// handler. Received bytes pass the intercept (if any) and collect in PendingInput, from which
// every read takes its bytes; nothing is received while PendingInput can satisfy a read.
// Writes pass the intercept and go to the IO handler, or collect in PendingOutput while write
// buffering is on. One thread at a time.
class TTCPConnection : public TComponent {
 public:
  explicit TTCPConnection(platform::TFrameworkComponent* owner = nullptr);
  ~TTCPConnection() override;

  // --- connection state -----------------------------------------------------------------
  virtual void NotifyDisconnected();
  // Empties PendingInput and clears LinkClosed.
  virtual void ResetInput();
  virtual std::string ReadAllUntilClosed();
  // Notices a closed connection and fires hsDisconnected and OnDisconnected once; raises
  // EConnClosedGracefully when raise_if_disconnected and nothing is buffered (or
  // ignore_buffer).
  virtual void DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer);
  // A 1 ms look for data or a close.
  virtual void PollForPeerClose(bool raise_if_disconnected);

  // --- numeric replies (ReadReply below) --------------------------------------------------
  // Returns code; raises EProtocolReplyError through RaiseReplyError when allowed is not empty
  // and does not hold it.
  virtual int16_t CheckReplyCode(int16_t code, const std::vector<int16_t>& allowed);

  virtual bool IsConnected();
  // Disconnecting with status reports and OnDisconnected; frees an IO handler it owns.
  virtual void CloseConnection();
  // Closes the transport without events (detaching the intercept first).
  virtual void ReleaseTransport();

  virtual int16_t ExpectReply(const std::vector<int16_t>& allowed);
  // EProtocolReplyError with LastReply's code and text.
  [[noreturn]] virtual void RaiseReplyError();
  // The same message, raised by raise_as (see ExceptionClass).
  [[noreturn]] virtual void RaiseReplyError(const TExceptionRaiser& raise_as);

  // --- reading ----------------------------------------------------------------------------
  // Waits once and receives once into PendingInput. Returns the bytes appended, 0 when the
  // connection turned out closed, -1 on a time-out when !raise_on_timeout.
  virtual int32_t FillInputBuffer(bool raise_if_disconnected, int32_t timeout_ms,
                                  bool raise_on_timeout);
  // One line without its terminator ("" = LF, where one CR before the LF is removed as well).
  // With DefaultTimeLimit a time-out raises EReadTimeout; with an explicit time-out the call
  // ends with "" and LineTimedOut set. A close with a partial line buffered also gives "" and
  // LineTimedOut. max_length -1 = MaxLineLength, 0 = no limit.
  virtual std::string ReadLine(const std::string& terminator = std::string(),
                               int32_t timeout_ms = DefaultTimeLimit, int32_t max_length = -1);

  // WriteLine(command), then ExpectReply(allowed).
  virtual int16_t SendCommand(const std::string& command, const std::vector<int16_t>& allowed);

  // --- writing ----------------------------------------------------------------------------
  virtual void WriteText(const std::string& text);
  // text followed by CR LF.
  virtual void WriteLine(const std::string& text);
  // Sends a stream's bytes in chunks of SendBufferSize: from position 0 when all, up to the
  // end (size 0) or size bytes further; with_count sends the 4-byte big-endian count first.
  virtual void WriteFromStream(platform::TStream* stream, bool all = true, bool with_count = false,
                               int32_t size = 0);
  // Sends a file; returns its size. May hand the socket to the file-serving hook.
  virtual int32_t WriteFileContents(const std::string& file_name, bool allow_transmit = true);

  // --- non-virtual reading ----------------------------------------------------------------
  // First line that is not blank after trimming, within that many lines; "" otherwise.
  std::string ReadNonEmptyLine(int32_t attempts);
  // Exactly count bytes into buffer.
  void ReadExact(void* buffer, int32_t count);
  // 4 bytes; with convert read as big-endian.
  int32_t ReadInt32(bool convert = true);
  // count bytes (or, with -1 and !until_closed, a 4-byte count first), or everything until the
  // peer closes; the stream ends right after the bytes written.
  void ReadIntoStream(platform::TStream* stream, int32_t count = -1, bool until_closed = false);
  // Receives once if connected; returns every buffered byte.
  std::string TakeAvailableInput();
  // A body of unknown length read in parts, each a stream read of known count (the chunks of a
  // chunked body). From BeginOpenEndedBody to EndOpenEndedBody the parts share what the body's
  // receives showed: a part's wait uses the mark a body by length would, and once the body
  // comes in bulk every wait, also for the lines between the parts, sleeps until the largest
  // receive has come, so that a run of parts comes in one receive (the body's end costs one
  // look at the queue at most). EndOpenEndedBody removes the mark.
  void BeginOpenEndedBody();
  void EndOpenEndedBody();
  // One numeric reply into LastReply.
  void ReadReply();

  // --- non-virtual writing ----------------------------------------------------------------
  // Sends count bytes now, or collects them while write buffering is on (unless now).
  void WriteBytes(const void* buffer, int32_t count, bool now = false);
  void WriteInt32(int32_t value, bool convert = true);
  // Collects writes until EndWriteBuffering; a threshold above 0 sends that many bytes each
  // time that many are collected.
  void BeginWriteBuffering(int32_t threshold = -1);
  // Sends everything collected and turns buffering off (also when the send raises).
  void EndWriteBuffering();
  // Sends count collected bytes (-1 or more than held: all of them).
  void FlushPendingWrites(int32_t count = -1);
  void DiscardPendingWrites();
  bool WriteBuffering() const { return pending_output_ != nullptr; }

  // --- links --------------------------------------------------------------------------------
  TIOHandler* IOHandler() const { return io_handler_; }
  // Frees an owned handler first; links the new one (not owned) with a removal notice.
  void SetIOHandler(TIOHandler* handler);
  TConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TConnectionIntercept* intercept);
  // The IO handler again when it is a socket IO handler (or derived); none otherwise.
  TIOHandlerSocket* SocketLink() const { return socket_link_; }

  TManagedBuffer& PendingInput() { return *pending_input_; }
  // The write buffer while write buffering is on; none otherwise.
  TSimpleBuffer* PendingOutput() const { return pending_output_.get(); }
  TRFCReply& GreetingReply() { return *greeting_reply_; }
  TRFCReply& LastReply() { return *last_reply_; }

  // A raiser for RaiseReplyError(raise_as): throws E(message).
  template <typename E>
  static TExceptionRaiser ExceptionClass() {
    return [](const std::string& message) { throw E(message); };
  }

  // --- properties ---------------------------------------------------------------------------
  // Clears the high bit of every received byte.
  bool ASCIIFilter = false;
  // The peer closed, or this side released the transport.
  bool LinkClosed = false;
  // The connection created its IO handler and frees it when it disconnects.
  bool OwnsIOHandler = false;
  TMaxLineAction MaxLineAction = maException;
  // Default line length limit for ReadLine; 0 = no limit.
  int32_t MaxLineLength = 16384;
  TNotifyEvent OnDisconnected;
  // The last ReadLine returned a part cut at the length limit.
  bool LineWasSplit = false;
  // The last ReadLine ended without a line.
  bool LineTimedOut = false;
  // Default read time-out in ms; 0 = wait without limit. Writes wait as long at most for the
  // peer to take a byte.
  int32_t ReadTimeout = 0;
  // The step and peer a time-out names ("reply from 127.0.0.1:3128"), kept as they are and
  // put into words only when a time-out happens; none while TimeoutPeer is empty.
  TPhase TimeoutPhase = phResolve;
  std::string TimeoutPeer;
  std::string TimeoutTarget;  // a CONNECT's target, as TPhaseReport::Target
  // The step a time-out names, "" for none.
  std::string TimeoutStep() const;
  // The deadline of the whole call the connection serves (a client's TotalTimeout); none by
  // default. Every wait takes the nearer of its own limit and what this one has left, and once
  // it has passed a wait raises ETotalTimeout naming its step.
  platform::TDeadline CallDeadline{0};
  // A wait's limit within CallDeadline: own_ms (positive, or 0 and below for none of its own)
  // when there is no call deadline; else the nearer of the two, never less than 1 ms.
  int32_t WithinCall(int32_t own_ms) const;
  // Raises ETotalTimeout naming step once CallDeadline has passed.
  void CheckCallDeadline(const std::string& step) const;
  // A time-out (EReadTimeout, EConnectTimeout) that ended a wait because the call's time was
  // up raised again as ETotalTimeout naming its step, or step when it names none; any other
  // failure raised again unchanged.
  [[noreturn]] void RaiseAsCallTimeout(std::exception_ptr failure, const std::string& step) const;
  // Bytes asked of the IO handler in one receive. While receives come back full (a bulk body)
  // each next one asks for twice as many, up to 128 KiB; one that brings less than this falls
  // back to it. A stream read hands on all that its receives brought at once.
  int32_t RecvBufferSize = 32768;
  // Chunk size for stream writes.
  int32_t SendBufferSize = 32768;
  // Flush threshold of the write buffer.
  int32_t PendingOutputThreshold = 0;

 protected:
  void Notification(platform::TFrameworkComponent* component,
                    platform::TOperation operation) override;
  // Frees an IO handler the connection owns and forgets it.
  void FreeOwnedIOHandler();

 private:
  void InputConsumed(TSimpleBuffer* sender, int32_t count);
  // Sends the bytes directly through the intercept and the IO handler.
  void SendNow(const void* buffer, int32_t count);
  // Bytes the next receive asks for: RecvBufferSize, or more while receives come back full.
  int32_t ReceiveSize() const;
  // Notes whether a receive of asked bytes came back full, growing or resetting ReceiveSize.
  void NoteReceive(int32_t asked, int32_t count);
  // One receive of up to asked bytes into ReceiveScratch; the IO handler's result.
  // The receive after a readiness wait, given what the wait's deadline has left for the rest
  // of what it begins; EReadTimeout when that runs out.
  int32_t ReceiveWithin(const platform::TDeadline& deadline, int32_t asked, bool direct);
  int32_t ReceiveIntoScratch(int32_t asked);
  // The receive of a wait of up to timeout_ms: in one call where the IO handler can wait in
  // the receive, else the readiness wait and the receive after it. kNothingWaiting when
  // nothing came in time.
  int32_t WaitAndReceive(int32_t asked, bool direct, int32_t timeout_ms);
  // One receive of up to asked bytes straight onto the end of PendingInput; the IO handler's
  // result. Without wait_ms it follows a readiness wait; with it the receive waits so long
  // itself (kNothingWaiting when nothing came, kCannotWait when the handler cannot).
  int32_t ReceiveIntoInput(int32_t asked, std::optional<int32_t> wait_ms);
  // Appends one receive (after intercept and filter) to PendingInput; returns the count.
  int32_t StoreReceived(int32_t count);
  // Receives until PendingInput holds at least count bytes; raises on a close before that.
  void AwaitInput(int32_t count);
  // Ends a stream read's owed bytes, and the low-water mark they set (an open-ended body's
  // stay until its end).
  void ForgetOwedInput();
  // Forgets what a body's receives showed and removes its mark.
  void ForgetBodyInput();
  // The low-water mark of the next wait for the owed bytes: 1 for none.
  int32_t OwedLowWater() const;
  // A line over the limit: raise, or return its first max_length bytes (maSplit).
  std::string TakeLongLinePart(int32_t max_length);

  std::unique_ptr<TRFCReply> greeting_reply_;
  std::unique_ptr<TManagedBuffer> pending_input_;
  TConnectionIntercept* intercept_ = nullptr;
  TIOHandler* io_handler_ = nullptr;
  std::unique_ptr<TRFCReply> last_reply_;
  std::unique_ptr<TSimpleBuffer> receive_scratch_;
  TIOHandlerSocket* socket_link_ = nullptr;
  // The last receive brought at least RecvBufferSize bytes: more are likely waiting.
  bool last_receive_filled_ = false;
  // What receives ask for beyond RecvBufferSize while they come back full; 0 for none.
  int32_t receive_size_ = 0;
  // The bytes a stream read is still owed, buffered ones included (the rest of a body of
  // known length, or all that comes until the peer closes); 0 when no stream read runs. Waits
  // for input sleep until a part of them has come.
  int64_t owed_input_ = 0;
  // A receive of the owed bytes brought less than a low-water mark's least: the peer sends in
  // small pieces, and the read's further waits sleep under the mark.
  bool small_pieces_ = false;
  // A receive of the owed bytes filled the largest receive: the peer and the window carry that
  // much at once, and while as much is owed a wait sleeps until it has come.
  bool bulk_input_ = false;
  // Between BeginOpenEndedBody and EndOpenEndedBody: the body goes on past the owed bytes.
  bool open_ended_body_ = false;
  // Receives of an open-ended body in a row that brought RecvBufferSize or more.
  int32_t full_receives_ = 0;
  std::unique_ptr<TSimpleBuffer> pending_output_;
};

}  // namespace proxytest
