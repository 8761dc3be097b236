#pragma once

// A plain HTTP/1.1 GET over a loopback socket, for the probe's tests: what a scraper sends,
// without the project's own client in between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace proxytest::test {

struct Reply {
  std::string head;
  std::string body;
};

// A loopback socket that closes itself.
struct Socket {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ~Socket() { close(fd); }
  bool Connect(int port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
};

inline Reply Get(int port, const std::string& target, const std::string& headers = "") {
  Socket s;
  if (!s.Connect(port)) return {};
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
  send(s.fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[4096];
  ssize_t got;
  while ((got = recv(s.fd, buffer, sizeof buffer, 0)) > 0)
    all.append(buffer, got);
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return {all, ""};
  return {all.substr(0, end), all.substr(end + 4)};
}

}  // namespace proxytest::test
