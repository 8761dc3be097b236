#pragma once

#include <string>

#include "platform/string_list.h"

// Shared values of the HTTP tests: the window's fields and reply builders.
namespace proxytest::test {

inline const std::string kAccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
inline const std::string kServiceHost = "servicos.vek.example";
inline const std::string kServicePath = "/services/ws_vek/licenca_vek.php";
inline const std::string kUserAgent =
    "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)\r\n";
inline const std::string kFormBody =
    "autenticacao=" + kAccessToken +
    "&cod_empresa=TAVORIN&info=1%3F%3F2%3F%3F3%3F%3F4%3F%3F5%3F%3F6%3F%3F7%3F%3F8%3F%3F9%3F%3F10&";

// The three fields of the window's POST, before encoding.
inline platform::TStringList WindowFields() {
  platform::TStringList fields;
  fields.SetValue("autenticacao", kAccessToken);
  fields.SetValue("cod_empresa", "TAVORIN");
  fields.SetValue("info", "1??2??3??4??5??6??7??8??9??10");
  return fields;
}

// "HTTP/1.1 <status>", the headers (each ending in CR LF), a Content-Length and the body.
inline std::string Reply(const std::string& status, const std::string& headers = std::string(),
                         const std::string& body = std::string()) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// How many request heads the bytes hold (each carries one User-Agent line).
inline int CountRequests(const std::string& received) {
  int count = 0;
  for (size_t at = received.find(kUserAgent); at != std::string::npos;
       at = received.find(kUserAgent, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace proxytest::test
