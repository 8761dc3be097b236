// Scrapes a probe endpoint as Prometheus does, many at once: each of CONCURRENCY threads keeps
// one HTTP/1.1 connection and sends GET PATH on it, one scrape after another, until COUNT have
// been answered in all. Every answer must be a 200 whose body says "probe_success 1"; any other
// ends the run with status 1, so that a probe that failed (and did less) is never measured.
//   probe_load PORT PATH COUNT CONCURRENCY
// Prints "seconds=S probes=N mean_ms=M": the wall time of all, and the mean time of one scrape.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class TConnection {
 public:
  explicit TConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("cannot connect");
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TConnection() { close(fd_); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // One scrape: the request, then the whole answer's body (by Content-Length or chunked).
  std::string Get(const std::string& request) {
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) Fail("send failed");
      sent += static_cast<size_t>(n);
    }
    const std::string head = Until("\r\n\r\n");
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) Fail("answer: " + head.substr(0, 40));
    const size_t length = Header(head, "content-length:");
    if (length != std::string::npos) return Take(length);
    std::string body;
    for (;;) {
      const size_t size = std::strtoul(Until("\r\n").c_str(), nullptr, 16);
      if (size == 0) {
        Until("\r\n");
        return body;
      }
      body += Take(size);
      Take(2);
    }
  }

  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "probe_load: %s\n", why.c_str());
    std::exit(1);
  }

 private:
  void Fill() {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) Fail("connection closed");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  // The bytes up to and including delimiter.
  std::string Until(const std::string& delimiter) {
    size_t at;
    while ((at = buffer_.find(delimiter)) == std::string::npos)
      Fill();
    std::string taken = buffer_.substr(0, at + delimiter.size());
    buffer_.erase(0, at + delimiter.size());
    return taken;
  }
  std::string Take(size_t count) {
    while (buffer_.size() < count)
      Fill();
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return taken;
  }
  // The value of a header line (its name in lower case, with the colon), npos when absent.
  static size_t Header(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name);
    if (at == std::string::npos) return std::string::npos;
    return std::strtoul(head.c_str() + at + 2 + name.size(), nullptr, 10);
  }

  int fd_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: probe_load PORT PATH COUNT CONCURRENCY\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n";
  const long count = std::atol(argv[3]);
  const int concurrency = std::atoi(argv[4]);
  std::atomic<long> next{0};
  std::atomic<long long> busy_ns{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < concurrency; ++i) {
    threads.emplace_back([&] {
      TConnection connection(port);
      while (next.fetch_add(1) < count) {
        const Clock::time_point begun = Clock::now();
        const std::string body = connection.Get(request);
        busy_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count();
        if (body.find("\nprobe_success 1\n") == std::string::npos) {
          TConnection::Fail("a probe did not succeed:\n" + body);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("seconds=%.6f probes=%ld mean_ms=%.4f\n", seconds, count,
              static_cast<double>(busy_ns.load()) / 1e6 / static_cast<double>(count));
  return 0;
}
