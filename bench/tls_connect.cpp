// The reference for a tunnelled https connect: a bare OpenSSL client with one context reused
// for every connect. Each round connects to the proxy, opens a CONNECT tunnel to the origin,
// runs a full handshake (verified against the CA file, host name checked), sends one GET,
// reads the reply until the server closes, and closes. It reads as proxytest's bulk reads do:
// records read ahead into a 128 KiB buffer, and up to 128 KiB asked of each SSL_read; with
// COUNT 1 and a large PATH it is the limit of a tunnelled https body.
//   tls_connect PROXY_PORT HOST ORIGIN_PORT PATH CA_FILE COUNT
// Prints "requests=N seconds=S first_seconds=F" (all loopback; HOST must resolve there).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/whole_number.h"

namespace {

constexpr int kReadBytes = 128 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tls_connect: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void OpenTunnel(int fd, const std::string& target) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    Fail("send CONNECT");
  }
  // Byte by byte, so that nothing of the TLS stream is taken from the socket.
  std::string reply;
  while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    if (recv(fd, &c, 1, 0) != 1) Fail("CONNECT reply");
    reply += c;
  }
  if (reply.find(" 200") == std::string::npos) Fail("CONNECT refused");
}

void Round(SSL_CTX* context, int proxy_port, const std::string& host, int port,
           const std::string& path) {
  int fd = ConnectLoopback(proxy_port);
  OpenTunnel(fd, host + ":" + std::to_string(port));
  SSL* session = SSL_new(context);
  SSL_set_fd(session, fd);
  SSL_set_tlsext_host_name(session, host.c_str());
  SSL_set1_host(session, host.c_str());
  if (SSL_connect(session) != 1) Fail("handshake");
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (SSL_write(session, request.data(), static_cast<int>(request.size())) <= 0) Fail("write");
  static char buffer[kReadBytes];
  while (SSL_read(session, buffer, sizeof buffer) > 0) {
  }
  SSL_free(session);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: tls_connect PROXY_PORT HOST ORIGIN_PORT PATH CA_FILE COUNT\n");
    return 2;
  }
  const int proxy_port = static_cast<int>(WholeNumber(argv[1]));
  const std::string host = argv[2];
  const int port = static_cast<int>(WholeNumber(argv[3]));
  const std::string path = argv[4];
  const long count = WholeNumber(argv[6]);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr || SSL_CTX_load_verify_locations(context, argv[5], nullptr) != 1) {
    Fail("context");
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kReadBytes);
  // Every round a full handshake, as a client that keeps no sessions does.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  using Clock = std::chrono::steady_clock;
  double first = 0;
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < count; ++i) {
    Round(context, proxy_port, host, port, path);
    if (i == 0) first = std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("requests=%ld seconds=%.6f first_seconds=%.6f\n", count, seconds, first);
  SSL_CTX_free(context);
  return 0;
}
