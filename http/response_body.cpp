#include "http/response_body.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_errors.h"
#include "message/content_length.h"
#include "message/content_range.h"
#include "message/field_values.h"
#include "platform/connection_errors.h"
#include "platform/text.h"
#include "socket/io_handler.h"
#include "tcp/managed_buffer.h"
#include "tcp/tcp_errors.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

// A bad line is quoted in the message only this far: it may be up to a line limit long.
constexpr std::size_t kQuotedLineBytes = 40;

// A text of the reply in a message: in quotes, shortened, control bytes shown as "\xNN".
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text.substr(0, kQuotedLineBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x" + platform::IntToHex(byte, 2);
    } else {
      quoted += c;
    }
  }
  if (text.size() > kQuotedLineBytes) quoted += "...";
  return quoted + "\"";
}

// The one length of the reply's Content-Length lines, -1 when it has none.
int64_t ContentLengthOf(const THeaderList& lines) {
  const TContentLength reading = ReadContentLength(lines);
  switch (reading.kind) {
    case clNotALength:
      throw EHTTPBadReply(brBadContentLength, "Bad reply: Content-Length " +
                                                  Quoted(reading.badValue) + " is not a length");
    case clConflicting:
      throw EHTTPBadReply(brConflictingLengths, "Bad reply: two different Content-Length values, " +
                                                    platform::IntToStr(reading.length) + " and " +
                                                    platform::IntToStr(reading.conflicting));
    case clAbsent:
    case clLength:
      break;
  }
  return reading.length;
}

}  // namespace

void CheckContentRange(const TResponseHeaderInfo& response) {
  const TContentRange range = ReadContentRange(response.HeaderLines());
  if (range.kind == crInvalid) {
    throw EHTTPBadReply(brBadContentRange,
                        "Bad reply: Content-Range " + Quoted(range.badValue) + " is not a range");
  }
}

namespace {

// True when the reply has a Transfer-Encoding, which must then be chunked and nothing else.
bool IsChunked(const THeaderList& lines) {
  bool present = false;
  int32_t chunked = 0;
  ForEachFieldValue(lines, "Transfer-Encoding", [&](std::string_view value) {
    present = true;
    ForEachElement(value, [&](std::string_view coding) {
      if (coding.empty()) return;  // an empty list element counts for nothing
      if (!platform::SameText(coding, "chunked") || chunked > 0) {
        throw EHTTPBadReply(brUnsupportedCoding, "The reply's transfer coding " + Quoted(value) +
                                                     " cannot be decoded: only chunked can");
      }
      ++chunked;
    });
  });
  if (!present) return false;
  if (chunked == 0) {
    throw EHTTPBadReply(brUnsupportedCoding, "Bad reply: Transfer-Encoding names no coding");
  }
  return true;
}

void ReadLengthBody(TTCPConnection& connection, platform::TStream& sink, int64_t length) {
  const int64_t start = sink.Position();
  try {
    // Reads count in 32 bits; a longer body is read in pieces.
    for (int64_t remaining = length; remaining > 0;) {
      const auto piece =
          static_cast<int32_t>(std::min<int64_t>(remaining, std::numeric_limits<int32_t>::max()));
      connection.ReadIntoStream(&sink, piece, false);
      remaining -= piece;
    }
    return;
  } catch (const EConnClosedGracefully&) {
    // The read leaves the bytes of its unfinished block in the input buffer: they arrived, so
    // they reach the sink.
    const int64_t missing = length - (sink.Position() - start);
    const int64_t buffered = connection.PendingInput().Size();
    const auto take = static_cast<int32_t>(std::min(missing, buffered));
    if (take > 0) sink.WriteString(connection.PendingInput().TakeString(take));
  } catch (const ENotConnected&) {
    // The close was noticed before the read began; what arrived is in the sink already.
  }
  const int64_t received = sink.Position() - start;
  EHTTPBadReply error(brBodyCutShort, "The reply body ended after " + platform::IntToStr(received) +
                                          " of " + platform::IntToStr(length) + " bytes");
  error.Received = received;
  error.Expected = length;
  throw error;
}

// A line read when the peer closed in the middle of it comes back empty: the body was cut.
std::string ReadBodyLine(TTCPConnection& connection) {
  std::string line = connection.ReadLine();
  if (line.empty() && connection.LineTimedOut) throw EConnClosedGracefully();
  return line;
}

// The trailer fields after the last chunk, up to the empty line: read and discarded, so that
// the next reply on the connection starts where it should.
void SkipTrailerFields(TTCPConnection& connection) {
  int32_t count = 0;
  std::size_t bytes = 0;
  for (std::string line = ReadBodyLine(connection); !line.empty();
       line = ReadBodyLine(connection)) {
    bytes += line.size();
    if (++count > kMaxHeaderBlockLines || bytes > kMaxHeaderBlockBytes) {
      throw EHTTPBadReply(brTrailersTooLarge, "Reply trailer fields are too large.");
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of a chunk size line without its line end: hexadecimal digits, then nothing, or a
// chunk extension after ";" or a blank.
int32_t ParseChunkSize(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && HexDigit(line[end]) >= 0)
    ++end;
  if (end == 0 || (end < line.size() && !IsBlankOrTab(line[end]) && line[end] != ';')) {
    throw EHTTPBadReply(brBadChunkSize, "Bad reply: chunk size line " + Quoted(std::string(line)) +
                                            " is not a hexadecimal size");
  }
  int64_t size = 0;
  for (char c : line.substr(0, end)) {
    size = size * 16 + HexDigit(c);
    if (size > std::numeric_limits<int32_t>::max()) {
      throw EHTTPBadReply(brChunkSizeTooLarge,
                          "Chunk size " + std::string(line.substr(0, end)) + " is too large");
    }
  }
  return static_cast<int32_t>(size);
}

// The next chunk size line when it lies whole in the input buffer, parsed where it lies;
// nullopt (nothing consumed) when its line end has not arrived yet.
std::optional<int32_t> TakeBufferedChunkSize(TTCPConnection& connection) {
  TManagedBuffer& input = connection.PendingInput();
  const std::string_view buffered(input.UnreadStart(), static_cast<size_t>(input.Size()));
  const size_t line_end = buffered.find('\n');
  if (line_end == std::string_view::npos ||
      line_end > static_cast<size_t>(connection.MaxLineLength))
    return std::nullopt;
  std::string_view line = buffered.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const int32_t size = ParseChunkSize(line);
  input.DiscardFront(static_cast<int32_t>(line_end + 1));
  return size;
}

// A chunk's data and the line end after it, written from the input buffer when they are there
// already, else read as they arrive.
void ReadChunkData(TTCPConnection& connection, platform::TStream& sink, int32_t size) {
  TManagedBuffer& input = connection.PendingInput();
  if (input.Size() < size) {
    connection.ReadIntoStream(&sink, size, false);
  } else {
    sink.WriteBuffer(input.UnreadStart(), size);
    input.DiscardFront(size);
  }
  const char* next = input.UnreadStart();
  if (input.Size() >= 2 && next[0] == '\r' && next[1] == '\n') {
    input.DiscardFront(2);
  } else {
    connection.ReadLine();  // the line end after the chunk's data
  }
}

// A body whose length no head tells (chunks, or everything until the close): while it is read,
// its waits learn from all its receives.
class TOpenEndedBodyScope {
 public:
  explicit TOpenEndedBodyScope(TTCPConnection& connection) : connection_(connection) {
    connection_.BeginOpenEndedBody();
  }
  ~TOpenEndedBodyScope() { connection_.EndOpenEndedBody(); }
  TOpenEndedBodyScope(const TOpenEndedBodyScope&) = delete;
  TOpenEndedBodyScope& operator=(const TOpenEndedBodyScope&) = delete;

 private:
  TTCPConnection& connection_;
};

// Chunks that are already buffered whole are taken in place, without copying their size
// lines; the work events cover the whole body.
void ReadChunkedBody(TTCPConnection& connection, platform::TStream& sink) {
  connection.ReportStatus(hsStatusText, "Chunk Started");
  connection.StartWork(wmRead, 0);
  // The chunks are parts of one body: its waits learn from all of them.
  const TOpenEndedBodyScope open_ended(connection);
  try {
    for (int32_t size = ReadChunkSizeLine(connection); size > 0;
         size = ReadChunkSizeLine(connection))
      ReadChunkData(connection, sink, size);
    SkipTrailerFields(connection);
  } catch (...) {
    connection.FinishWork(wmRead);
    throw;
  }
  connection.FinishWork(wmRead);
}

}  // namespace

int32_t ReadChunkSizeLine(TTCPConnection& connection) {
  if (std::optional<int32_t> size = TakeBufferedChunkSize(connection)) return *size;
  return ParseChunkSize(ReadBodyLine(connection));
}

TReplyFraming ReadReplyFraming(const TResponseHeaderInfo& response) {
  const THeaderList& lines = response.HeaderLines();
  TReplyFraming framing;
  if (IsChunked(lines)) {
    framing.kind = TBodyFraming::kChunked;
    framing.lengthWithCoding = lines.FindName("Content-Length") >= 0;
    return framing;
  }
  framing.length = ContentLengthOf(lines);
  if (framing.length >= 0) framing.kind = TBodyFraming::kLength;
  return framing;
}

void ReadResponseBody(TTCPConnection& connection, const TResponseHeaderInfo& response,
                      platform::TStream* sink) {
  if (sink == nullptr) return;
  const TReplyFraming framing = ReadReplyFraming(response);
  switch (framing.kind) {
    case TBodyFraming::kChunked:
      ReadChunkedBody(connection, *sink);
      if (framing.lengthWithCoding) connection.CloseConnection();
      break;
    case TBodyFraming::kLength:
      ReadLengthBody(connection, *sink, framing.length);
      break;
    case TBodyFraming::kUntilClose: {
      {
        // Parts that come whole and large one after another are a bulk body too: the close
        // wakes a wait under the bulk mark.
        const TOpenEndedBodyScope open_ended(connection);
        connection.ReadIntoStream(sink, -1, true);
      }
      // Over TLS only close_notify proves the body complete: a cut connection could have
      // truncated it.
      const TIOHandler* io = connection.IOHandler();
      if (io != nullptr && io->TlsInUse() && io->EndedWithoutCloseNotify()) {
        throw EOSSLTransferError(
            ttEndedWithoutCloseNotify,
            "TLS connection ended without close_notify: unexpected eof while reading the body");
      }
      break;
    }
  }
}

}  // namespace proxytest
