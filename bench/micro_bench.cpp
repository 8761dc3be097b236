// Micro-benchmarks of the hot pure paths: a reply's header block read into the response
// object, a request head built and written, ReadLine over buffered input, the form-value encoder,
// Base64 and URI parsing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "http/cookie_manager.h"
#include "http/http_protocol.h"
#include "http/response_body.h"
#include "message/base64.h"
#include "message/header_list.h"
#include "message/response_header_info.h"
#include "message/uri.h"
#include "socket/io_handler.h"
#include "tcp/tcp_connection.h"

namespace {

using namespace proxytest;

// An open transport whose input is one text repeated forever; every receive returns as much
// of it as asked for, so reads never wait and never end.
class TRepeatingIOHandler : public TIOHandler {
 public:
  explicit TRepeatingIOHandler(std::string text) : text_(std::move(text)) {}
  bool IsTransportOpen() override { return true; }
  bool WaitReadable(int32_t) override { return true; }
  int32_t ReceiveBytes(void* buffer, int32_t count) override {
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
      const std::size_t n = std::min<std::size_t>(count - done, text_.size() - offset_);
      std::memcpy(out + done, text_.data() + offset_, n);
      done += static_cast<int32_t>(n);
      offset_ = (offset_ + n) % text_.size();
    }
    return done;
  }
  int32_t SendBytes(const void*, int32_t count) override { return count; }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// A typical reply head: a status line and 20 header lines, then the blank line.
std::string HeaderBlock() {
  return "HTTP/1.1 200 OK\r\n"
         "Date: Fri, 18 Dec 2026 12:00:00 GMT\r\n"
         "Server: nginx/1.22.1\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: 1024\r\n"
         "Last-Modified: Thu, 17 Dec 2026 08:30:00 GMT\r\n"
         "Connection: keep-alive\r\n"
         "ETag: \"65a1b2c3-400\"\r\n"
         "Accept-Ranges: bytes\r\n"
         "Cache-Control: max-age=3600, public\r\n"
         "Expires: Fri, 18 Dec 2026 13:00:00 GMT\r\n"
         "Vary: Accept-Encoding\r\n"
         "X-Frame-Options: SAMEORIGIN\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Strict-Transport-Security: max-age=31536000\r\n"
         "Set-Cookie: session=abc123; path=/; HttpOnly\r\n"
         "Content-Language: pt-BR\r\n"
         "Pragma: no-cache\r\n"
         "Via: 1.1 proxytest-squid (squid/5.7)\r\n"
         "X-Cache: MISS from proxytest-squid\r\n"
         "X-Request-Id: 7f3a9c2e-1b4d-4e8f-9a6b-2c5d8e1f0a3b\r\n"
         "\r\n";
}

// ReadResponseHead's loop: the status line, every header line into the list, then the
// properties parsed from it.
void BM_ReadHeaderBlock(benchmark::State& state) {
  TTCPConnection connection;
  TRepeatingIOHandler io(HeaderBlock());
  connection.SetIOHandler(&io);
  TResponseHeaderInfo response;
  for (auto _ : state) {
    std::string status = connection.ReadLine();
    THeaderList& lines = response.HeaderLines();
    lines.Clear();
    for (std::string line = connection.ReadLine(); !line.empty(); line = connection.ReadLine())
      lines.Add(std::move(line));
    response.ReadFromLines();
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(response.ContentLength());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(HeaderBlock().size()));
  connection.SetIOHandler(nullptr);
}
BENCHMARK(BM_ReadHeaderBlock);

// The properties alone, from an already filled header list.
void BM_ResponseReadFromLines(benchmark::State& state) {
  TResponseHeaderInfo response;
  std::string block = HeaderBlock();
  std::size_t start = block.find("\r\n") + 2;
  for (std::size_t end; (end = block.find("\r\n", start)) != start; start = end + 2)
    response.HeaderLines().Add(block.substr(start, end - start));
  for (auto _ : state) {
    response.ReadFromLines();
    benchmark::DoNotOptimize(response.ContentLength());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResponseReadFromLines);

// A GET's head on a kept connection as the client writes it: the header lines built from the
// request's properties, checked, and the whole head sent in one write.
void BM_WriteRequestHead(benchmark::State& state) {
  TTCPConnection connection;
  TRepeatingIOHandler io("-");
  connection.SetIOHandler(&io);
  const THTTPProtocolVersion version = pv1_1;
  THTTPProtocol exchange(connection, version);
  THTTPRequest& request = exchange.Request();
  request.RequestMethod = hmGet;
  request.RequestTarget = "/services/ws_vek/licenca_vek.php";
  request.Host = "127.0.0.1:8080";
  TProxyConnectionInfo proxy;
  const std::string no_cookies;
  for (auto _ : state) {
    exchange.WriteRequestHead(proxy, no_cookies);
    benchmark::DoNotOptimize(request.HeaderLines().Count());
  }
  state.SetItemsProcessed(state.iterations());
  connection.SetIOHandler(nullptr);
}
BENCHMARK(BM_WriteRequestHead);

// ReadLine over input that is already buffered or arrives in whole receives; lines of the
// given length.
void BM_ReadLine(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string text;
  while (text.size() < 256 * 1024)
    text += std::string(length, 'x') + "\r\n";
  TTCPConnection connection;
  TRepeatingIOHandler io(text);
  connection.SetIOHandler(&io);
  for (auto _ : state) {
    std::string line = connection.ReadLine();
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length + 2));
  connection.SetIOHandler(nullptr);
}
BENCHMARK(BM_ReadLine)->Arg(16)->Arg(80)->Arg(1024);

void BM_EscapeParamValue(benchmark::State& state) {
  const std::string value =
      "Teste de proxy: conexão OK & informação = 100% (empresa 0001) / acesso?sim";
  for (auto _ : state) {
    std::string escaped = TURI::EscapeParamValue(value);
    benchmark::DoNotOptimize(escaped);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_EscapeParamValue);

void BM_Base64Encode(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'u');
  TEncoderMIME encoder;
  for (auto _ : state) {
    std::string encoded = encoder.EncodeText(text);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(24)->Arg(4096);

void BM_Base64Decode(benchmark::State& state) {
  const std::string encoded =
      EncodeText<TEncoderMIME>(std::string(static_cast<std::size_t>(state.range(0)), 'u'));
  TDecoderMIME decoder;
  for (auto _ : state) {
    platform::TStringStream out;
    decoder.DecodeInto(encoded, out);
    benchmark::DoNotOptimize(out.DataString());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(24)->Arg(4096);

void BM_UriParse(benchmark::State& state) {
  const std::string url =
      "https://user:secret@service.example.com:8443/api/v2/proxy/teste.php"
      "?autenticacao=0123456789abcdef&cod_empresa=1#resultado";
  TURI uri;
  for (auto _ : state) {
    uri.ParseUri(url);
    benchmark::DoNotOptimize(uri.DocumentPart);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UriParse);

// A chunked body of 1000 one-byte chunks and its last chunk, read into a discarding sink: the
// cost of each chunk's size line, data and line end.
void BM_ChunkedBody(benchmark::State& state) {
  constexpr int kChunks = 1000;
  std::string body;
  for (int i = 0; i < kChunks; ++i)
    body += "1\r\nx\r\n";
  body += "0\r\n\r\n";
  TTCPConnection connection;
  TRepeatingIOHandler io(body);
  connection.SetIOHandler(&io);
  TResponseHeaderInfo response;
  response.HeaderLines().Add("Transfer-Encoding: chunked");
  response.ReadFromLines();
  platform::TMemoryStream sink;
  for (auto _ : state) {
    sink.SetSize(0);
    sink.SetPosition(0);
    ReadResponseBody(connection, response, &sink);
    benchmark::DoNotOptimize(sink.Size());
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
  connection.SetIOHandler(nullptr);
}
BENCHMARK(BM_ChunkedBody);

// The Cookie line of one request when the store holds 20 cookies that expire (Max-Age), or 20
// that live as long as the store: what cookies add to each request.
void BM_CookieHeader(benchmark::State& state) {
  TCookieManager manager;
  for (int i = 0; i < 20; ++i) {
    std::string cookie = "c" + std::to_string(i) + "=value" + std::to_string(i) + "; path=/";
    if (state.range(0) != 0) cookie += "; Max-Age=3600";
    manager.StoreCookie(cookie, "service.example", "/");
  }
  TURI target("http://service.example/services/licenca.php");
  for (auto _ : state)
    benchmark::DoNotOptimize(manager.BuildCookieHeader(target, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CookieHeader)->Arg(0)->Arg(1);
// One header folded over n continuation lines, its value read: each line is appended once.
void BM_FoldedHeaderValue(benchmark::State& state) {
  THeaderList lines;
  lines.Add("X-Folded: start");
  for (int64_t i = 0; i < state.range(0); ++i)
    lines.Add(" piece-" + std::to_string(i));
  for (auto _ : state) {
    std::string value = lines.LookupValue("X-Folded");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FoldedHeaderValue)->Arg(100)->Arg(9000)->Unit(benchmark::kMicrosecond);

// n cookies of one reply filed in a fresh store, the store then destroyed: names are found
// through the index, not by a search of the domain's list.
void BM_StoreCookies(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t i = 0; i < state.range(0); ++i)
    texts.push_back("c" + std::to_string(i) + "=v; path=/");
  for (auto _ : state) {
    TCookieManager manager;
    for (const std::string& text : texts)
      manager.StoreCookie(text, "example.net", "/");
    benchmark::DoNotOptimize(manager.StoredCookies().Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreCookies)->Arg(100)->Arg(9000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
