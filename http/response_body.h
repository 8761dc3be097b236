#pragma once

#include <cstdint>

#include "tcp/tcp_connection.h"

// Reading an HTTP reply body from a connection in its three framings.
namespace proxytest {

class THTTPResponse;

// Appends the body to the response's BodySink: exactly ContentLength bytes when that is above 0
// (a close before the end just ends the body), else chunked when "Transfer-Encoding" holds
// "chunked", else everything until the peer closes when no length is known. Nothing without
// a sink or with a length of 0.
void ReadResponseBody(TTCPConnection& connection, THTTPResponse& response);

// One chunk size line: hexadecimal digits up to a blank or ";" (chunk extensions are skipped);
// 0 for a line that is not hexadecimal. Raises EException for a size beyond a 32-bit count.
int32_t ReadChunkSizeLine(TTCPConnection& connection);

}  // namespace proxytest
