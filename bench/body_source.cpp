// A loopback HTTP source of large bodies in the framings a static file server does not give:
//   GET /chunked/<bytes>  chunked transfer coding, kChunkBytes per chunk, several chunks per
//                         send, connection kept
//   GET /chunks/<bytes>   the same body, each chunk (size line, data, line end) in a send of
//                         its own, as servers and proxies write them
//   GET /close/<bytes>    no length, the body ends when the connection closes
//   GET /length/<bytes>   Content-Length, connection kept
// A request with "Connection: close" has its connection closed after the reply, so that a
// reader that parses nothing (bench/plain_reader) learns where a chunked body ends.
// The body is a repeating letter pattern. One connection at a time, served in order: a bench
// client runs alone. Usage: body_source PORT_FILE (binds 127.0.0.1 on a free port and writes
// the port number into PORT_FILE once it listens).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A usual server chunk: nginx and most proxies emit chunks of their buffer size.
constexpr std::size_t kChunkBytes = 32 * 1024;
// Bytes handed to one send call for bulk bodies.
constexpr std::size_t kSendBlock = 256 * 1024;
// Longest request head accepted.
constexpr std::size_t kMaxHead = 16 * 1024;

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string Pattern(std::size_t size) {
  std::string block(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    block[i] = static_cast<char>('a' + i % 26);
  return block;
}

bool SendBody(int fd, uint64_t size) {
  static const std::string block = Pattern(kSendBlock);
  while (size > 0) {
    std::size_t n = size < block.size() ? static_cast<std::size_t>(size) : block.size();
    if (!SendAll(fd, block.data(), n)) return false;
    size -= n;
  }
  return true;
}

std::string ChunkHead(std::size_t size) {
  char head[32];
  std::snprintf(head, sizeof head, "%zx\r\n", size);
  return head;
}

bool SendChunked(int fd, uint64_t size) {
  // Several whole chunks per send, as a buffered server writes them.
  static const std::string pattern = Pattern(kChunkBytes);
  static const std::string run = [] {
    std::string text;
    for (std::size_t i = 0; i < kSendBlock / kChunkBytes; ++i)
      text += ChunkHead(kChunkBytes) + pattern + "\r\n";
    return text;
  }();
  const uint64_t per_run = kChunkBytes * (kSendBlock / kChunkBytes);
  for (; size >= per_run; size -= per_run) {
    if (!SendAll(fd, run.data(), run.size())) return false;
  }
  std::string tail;
  for (; size > 0;) {
    std::size_t n = size < kChunkBytes ? static_cast<std::size_t>(size) : kChunkBytes;
    tail += ChunkHead(n) + pattern.substr(0, n) + "\r\n";
    size -= n;
  }
  tail += "0\r\n\r\n";
  return SendAll(fd, tail.data(), tail.size());
}

bool SendChunkEach(int fd, uint64_t size) {
  static const std::string whole = ChunkHead(kChunkBytes) + Pattern(kChunkBytes) + "\r\n";
  for (; size >= kChunkBytes; size -= kChunkBytes) {
    if (!SendAll(fd, whole.data(), whole.size())) return false;
  }
  std::string tail;
  if (size > 0) {
    const auto n = static_cast<std::size_t>(size);
    tail = ChunkHead(n) + Pattern(n) + "\r\n";
  }
  tail += "0\r\n\r\n";
  return SendAll(fd, tail.data(), tail.size());
}

// Reads one request head; false when the client closed or sent something unusable.
bool ReadHead(int fd, std::string& pending, std::string& head) {
  for (;;) {
    std::size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end);
      pending.erase(0, end + 4);
      return true;
    }
    if (pending.size() > kMaxHead) return false;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// True when the request head asks for the connection to be closed after the reply.
bool AsksToClose(const std::string& head) {
  constexpr char kField[] = "\r\nconnection: close";
  const std::size_t length = sizeof kField - 1;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;
       at = head.find("\r\n", at + 2)) {
    if (head.size() - at >= length && strncasecmp(head.data() + at, kField, length) == 0)
      return true;
  }
  return false;
}

// Serves requests on one connection until it is to be closed.
void Serve(int fd) {
  std::string pending;
  std::string head;
  while (ReadHead(fd, pending, head)) {
    std::size_t start = head.find(' ');
    std::size_t stop = head.find(' ', start + 1);
    if (start == std::string::npos || stop == std::string::npos) return;
    std::string path = head.substr(start + 1, stop - start - 1);
    std::size_t query = path.find('?');
    if (query != std::string::npos) path.resize(query);
    std::size_t slash = path.rfind('/');
    uint64_t size = std::strtoull(path.c_str() + slash + 1, nullptr, 10);
    std::string kind = path.substr(0, slash);
    if (kind == "/chunked" || kind == "/chunks") {
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size())) return;
      if (!(kind == "/chunked" ? SendChunked(fd, size) : SendChunkEach(fd, size))) return;
      if (AsksToClose(head)) return;
    } else if (kind == "/close") {
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Connection: close\r\n\r\n";
      SendAll(fd, reply.data(), reply.size()) && SendBody(fd, size);
      return;
    } else if (kind == "/length") {
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: " +
          std::to_string(size) + "\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size()) || !SendBody(fd, size)) return;
    } else {
      std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size())) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: body_source PORT_FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("body_source: bind/listen");
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  {
    std::string temp = std::string(argv[1]) + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) return 1;
    std::fprintf(file, "%d\n", ntohs(address.sin_port));
    std::fclose(file);
    std::rename(temp.c_str(), argv[1]);
  }
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Serve(fd);
    close(fd);
  }
}
