// The physical limit of a loopback read: connect, send one GET asking the server to close
// afterwards, receive everything into one buffer and discard it. No parsing at all. It reads in
// its best form, with what proxytest's bulk reads use: receives of 128 KiB and a receive
// low-water mark of as much from the start (the close wakes the last wait).
// Usage: plain_reader PORT PATH   (host 127.0.0.1); prints "bytes=N seconds=S".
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

#include "bench/whole_number.h"

namespace {

constexpr std::size_t kReceiveBuffer = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plain_reader PORT PATH\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(static_cast<int>(WholeNumber(argv[1]))));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("plain_reader: connect");
    return 1;
  }
  const int low_water = static_cast<int>(kReceiveBuffer);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) != 0) {
    std::perror("plain_reader: SO_RCVLOWAT");
    return 1;
  }
  std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::perror("plain_reader: send");
    return 1;
  }
  static char buffer[kReceiveBuffer];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("plain_reader: recv");
      return 1;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
  }
  close(fd);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(total), elapsed.count());
  return 0;
}
