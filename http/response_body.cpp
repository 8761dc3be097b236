#include "http/response_body.h"

#include <algorithm>
#include <limits>
#include <string>

#include "http/http_protocol.h"
#include "platform/connection_errors.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

void ReadLengthBody(TTCPConnection& connection, platform::TStream& sink, int32_t length) {
  const int64_t start = sink.Position();
  try {
    connection.ReadIntoStream(&sink, length, false);
  } catch (const EConnClosedGracefully&) {
    // A body cut short by the peer ends there, and keeps every byte that arrived: the read
    // leaves the bytes of its unfinished block in the input buffer.
    const int64_t missing = length - (sink.Position() - start);
    const int64_t buffered = connection.PendingInput().Size();
    const auto take = static_cast<int32_t>(std::min(missing, buffered));
    if (take > 0) sink.WriteString(connection.PendingInput().TakeString(take));
  }
}

void ReadChunkedBody(TTCPConnection& connection, platform::TStream& sink) {
  connection.ReportStatus(hsStatusText, "Chunk Started");
  int32_t size = ReadChunkSizeLine(connection);
  while (size > 0) {
    connection.ReadIntoStream(&sink, size, false);
    connection.ReadLine();  // the line end after the chunk's data
    size = ReadChunkSizeLine(connection);
  }
  // The empty line that ends the body; trailer fields are not supported.
  connection.ReadLine();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ReadChunkSizeLine(TTCPConnection& connection) {
  const std::string line = connection.ReadLine();
  const std::string digits = line.substr(0, line.find_first_of(" ;"));
  if (digits.empty()) return 0;
  int64_t size = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return 0;
    size = size * 16 + digit;
    if (size > std::numeric_limits<int32_t>::max()) {
      throw EException("Chunk size " + digits + " is too large");
    }
  }
  return static_cast<int32_t>(size);
}

void ReadResponseBody(TTCPConnection& connection, THTTPResponse& response) {
  platform::TStream* sink = response.BodySink;
  if (sink == nullptr) return;
  if (response.ContentLength() > 0) {
    ReadLengthBody(connection, *sink, response.ContentLength());
  } else if (response.HeaderLines().LookupValue("Transfer-Encoding").find("chunked") !=
             std::string::npos) {
    ReadChunkedBody(connection, *sink);
  } else if (!response.LengthKnown) {
    connection.ReadIntoStream(sink, -1, true);
    // Over TLS only close_notify proves the body complete: a cut connection could have
    // truncated it.
    const auto* tls = dynamic_cast<const TSSLIOHandlerSocket*>(connection.IOHandler());
    if (tls != nullptr && !tls->PlainTransfer() && tls->EndedWithoutCloseNotify()) {
      throw EOSSLTransferError(
          "TLS connection ended without close_notify: unexpected eof while reading the body");
    }
  }
}

}  // namespace proxytest
