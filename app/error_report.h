#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace proxytest {

class THTTP;

// The message with a full stop added when it does not already end in one.
std::string WithFullStop(std::string_view message);

// What the user is told about a failure: its message ending in a full stop. In English, as
// reports and logs keep it.
std::string ErrorText(std::exception_ptr failure);
// The same in the process's language (app/catalogue), for a person to read.
std::string ShownErrorText(std::exception_ptr failure);

// The text on one line, so a socket error's "\r\n" between its number and its text does not
// split it: "Socket Error # 10061: Connection refused.".
std::string OneLine(const std::string& text);

// More for a failure, kept as bytes. For an error reply (EHTTPProtocolException): the status
// line, the reply's header lines as the client last read them and an empty line, then the body
// apart with the Content-Type that tells how to read it as text. `client` may be none, then
// only the status line and the body are given. For a refused TLS handshake: protocol, refusal,
// any sign of inspection and the chain the server presented. Empty for every other failure.
struct TErrorDetails {
  std::string Head;
  std::string Body;
  std::string ContentType;
};
TErrorDetails ErrorDetails(std::exception_ptr failure, THTTP* client);

}  // namespace proxytest
