// The floor of many kept requests: one connection, the request head proxytest sends for a GET
// (through a proxy, or with --direct to the origin itself), byte for byte, and each reply taken
// by its Content-Length with nothing else parsed. What is left of a round trip then is the
// proxy's and the origin's.
// Usage: plain_sequence PORT URL COUNT [--direct]   (the proxy, or with --direct the origin, at
// 127.0.0.1:PORT; URL http://HOST:PORT/PATH); prints "bytes=N seconds=S" (N the bodies' bytes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/whole_number.h"

namespace {

constexpr std::size_t kReceiveBuffer = 64 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// An http:// URL without its scheme: "HOST:PORT/PATH".
std::string_view AfterScheme(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    std::fprintf(stderr, "plain_sequence: only http:// URLs\n");
    std::exit(2);
  }
  return url.substr(kScheme.size());
}

// "HOST:PORT" of an http:// URL.
std::string Authority(std::string_view url) {
  const std::string_view rest = AfterScheme(url);
  return std::string(rest.substr(0, rest.find('/')));
}

// "/PATH" of an http:// URL.
std::string Path(std::string_view url) {
  const std::string_view rest = AfterScheme(url);
  const std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
}

// The Content-Length of a reply head, -1 without one.
long long ContentLength(std::string_view head) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    const std::string_view line = head.substr(at, kName.size());
    bool same = line.size() == kName.size();
    for (std::size_t i = 0; same && i < line.size(); ++i)
      same = (line[i] | 0x20) == (kName[i] | 0x20);
    if (!same) continue;
    std::size_t value = at + kName.size();
    while (value < head.size() && head[value] == ' ')
      ++value;
    return std::strtoll(head.data() + value, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool direct = argc == 5 && std::strcmp(argv[4], "--direct") == 0;
  if (argc != 4 && !direct) {
    std::fprintf(stderr, "usage: plain_sequence PORT URL COUNT [--direct]\n");
    return 2;
  }
  const long count = WholeNumber(argv[3]);
  const std::string request =
      "GET " + (direct ? Path(argv[2]) : std::string(argv[2])) +
      " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + Authority(argv[2]) +
      "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; "
      "HTTP Client Library)\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(WholeNumber(argv[1])));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    Fail("plain_sequence: connect");
  static char buffer[kReceiveBuffer];
  std::string pending;
  uint64_t total = 0;
  for (long i = 0; i < count; ++i) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      Fail("plain_sequence: send");
    for (;;) {
      const std::size_t head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const long long length = ContentLength(std::string_view(pending).substr(0, head_end));
        if (length < 0) {
          std::fprintf(stderr, "plain_sequence: a reply without Content-Length\n");
          return 1;
        }
        const std::size_t whole = head_end + 4 + static_cast<std::size_t>(length);
        if (pending.size() >= whole) {
          total += static_cast<uint64_t>(length);
          pending.erase(0, whole);
          break;
        }
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("plain_sequence: recv");
      if (n == 0) {
        std::fprintf(stderr, "plain_sequence: the proxy closed the connection\n");
        return 1;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(total), elapsed.count());
  return 0;
}
