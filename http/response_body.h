#pragma once

#include <cstddef>
#include <cstdint>

#include "message/response_header_info.h"
#include "platform/stream.h"
#include "tcp/tcp_connection.h"

// Reading an HTTP reply body from a connection in its three framings.
namespace proxytest {

// A peer that sends header lines without end would take all memory; real header blocks are a
// few kilobytes. The trailer fields after a chunked body are held to the same bounds.
inline constexpr int32_t kMaxHeaderBlockLines = 10000;
inline constexpr std::size_t kMaxHeaderBlockBytes = 1024 * 1024;

enum class TBodyFraming {
  kChunked,     // "Transfer-Encoding: chunked", whatever else the reply says
  kLength,      // a valid "Content-Length"
  kUntilClose,  // neither: the body ends when the peer closes
};

struct TReplyFraming {
  TBodyFraming kind = TBodyFraming::kUntilClose;
  int64_t length = 0;  // for kLength
  // The reply carried both "Transfer-Encoding" and "Content-Length": the way responses are
  // smuggled, so the connection is not used again after it.
  bool lengthWithCoding = false;
};

// How the body of a reply that has one is delimited (RFC 9112, 6.3): a Transfer-Encoding whose
// only coding is chunked wins over any Content-Length; otherwise a Content-Length that is a
// plain decimal (repeated identical values count as one); otherwise the close. Raises
// EHTTPBadReply for a coding the client cannot decode and for a bad or conflicting length.
TReplyFraming ReadReplyFraming(const TResponseHeaderInfo& response);

// Raises EHTTPBadReply (brBadContentRange) when the reply's Content-Range is not one RFC 9110
// (14.4) allows, "bytes */1000" and positions past 2^32 being allowed.
void CheckContentRange(const TResponseHeaderInfo& response);

// Appends the body of the reply with these headers to sink as ReadReplyFraming delimits it.
// Nothing without a sink. A length body cut short by the peer keeps the bytes that arrived in the
// sink and then raises EHTTPBadReply (brBodyCutShort) naming how many of how many arrived. After a
// reply that carried both framings the connection is closed.
void ReadResponseBody(TTCPConnection& connection, const TResponseHeaderInfo& response,
                      platform::TStream* sink);

// One chunk size line: hexadecimal digits, then the end of the line, a blank or ";" (what
// follows those is skipped). Raises EHTTPBadReply (brBadChunkSize) for any other line and
// EException for a size beyond a 32-bit count.
int32_t ReadChunkSizeLine(TTCPConnection& connection);

}  // namespace proxytest
