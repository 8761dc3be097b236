#include "tests/support/nginx_server.h"

#include "tests/support/loopback.h"

#include <filesystem>
#include <fstream>

namespace proxytest::test {
namespace {

const std::string kNginx = "/usr/sbin/nginx";
// Size of the pattern block written repeatedly into served files.
constexpr std::size_t kFileBlock = 1 << 20;

// A double-quoted nginx string holding text literally: nginx would expand "$name", so a dollar
// becomes the variable that holds one.
std::string Quoted(const std::string& text) {
  // For example, the four characters a"$b become "a\"${proxytest_dollar}b" with the outer quotes
  // included. Without the backslash, a quote would end the nginx string early and a backslash
  // would begin an escape.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if (c == '$') {
      quoted += "${proxytest_dollar}";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\0') {
      // Thrown while AddBody is still composing its directives, so no half-written location is
      // left behind.
      throw FixtureError("nginx cannot return a body with NUL bytes; use AddFile");
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

void NginxServer::AddLocation(const std::string& path, const std::string& directives) {
  locations_ += "    location = " + path + " {\n      " + directives + "\n    }\n";
}

void NginxServer::AddBody(const std::string& path, const std::string& body, int status,
                          const Headers& headers, const std::string& contentType) {
  // The empty types block removes the mapping from file extensions to types, so default_type
  // applies even to a path such as /page.html.
  std::string directives = "types { } default_type " + Quoted(contentType) + ";";
  for (const auto& [name, value] : headers) {
    // Without "always" nginx adds the header only for certain success and redirect statuses, so a
    // 404 or 500 would lose it. The header name goes in unquoted.
    directives += " add_header " + name + " " + Quoted(value) + " always;";
  }
  directives += " return " + std::to_string(status) + " " + Quoted(body) + ";";
  AddLocation(path, directives);
}

void NginxServer::AddCookie(const std::string& path, const std::string& setCookie,
                            const std::string& body) {
  AddBody(path, body, 200, {{"Set-Cookie", setCookie}});
}

void NginxServer::AddRedirect(const std::string& path, int status, const std::string& target) {
  AddLocation(path, "return " + std::to_string(status) + " " + Quoted(target) + ";");
}

void NginxServer::AddFile(const std::string& path, std::uint64_t size) {
  // The path is appended as it stands, so it must start with a slash. Creating the folders here
  // lets files be added before Start.
  std::filesystem::path file = dir_.Path() + "/www" + path;
  std::filesystem::create_directories(file.parent_path());
  std::string block(kFileBlock, '\0');
  // The letters run from a to z and begin again at each block: 1048576 is not a multiple of 26, so
  // a full block ends in 'v' and the next one starts with 'a'.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>('a' + i % 26);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = size; left > 0;) {
    // A size of 2500000 gives two full blocks and a last write of 402848 bytes; a size of 0 leaves
    // an empty file.
    std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  // Stream errors stick, so this one check also catches a failed open or an earlier failed write.
  if (!out.flush()) throw FixtureError("cannot write " + file.string());
}

void NginxServer::EnableTls(const std::string& certFile, const std::string& keyFile,
                            const std::string& protocols, const std::string& ciphers) {
  tlsCiphers_ = ciphers;
  // A non-empty certificate path is what switches TLS on in Start.
  certFile_ = certFile;
  keyFile_ = keyFile;
  tlsProtocols_ = protocols;
}

std::string NginxServer::Config(int port, int tlsPort) const {
  const std::string& dir = dir_.Path();
  std::string config;
  auto line = [&](const std::string& text) { config += text + "\n"; };
  line("daemon off;");
  line("master_process off;");
  line("pid " + PidFile() + ";");
  line("error_log stderr warn;");
  line("events { worker_connections 256; }");
  line("http {");
  line("  access_log off;");
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    line("  " + std::string(kind) + "_temp_path " + dir + "/tmp/" + kind + ";");
  }
  line("  default_type application/octet-stream;");
  line("  sendfile on;");
  line("  keepalive_timeout 5s;");
  // Redirects carry the Location exactly as given.
  line("  absolute_redirect off;");
  line("  geo $proxytest_dollar { default \"$\"; }");
  line("  server {");
  line("    listen 127.0.0.1:" + std::to_string(port) + ";");
  if (ipv6_) line("    listen [::1]:" + std::to_string(port) + ";");
  if (tlsPort != 0) {
    line("    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;");
    if (ipv6_) line("    listen [::1]:" + std::to_string(tlsPort) + " ssl;");
    line("    ssl_certificate " + certFile_ + ";");
    line("    ssl_certificate_key " + keyFile_ + ";");
    line("    ssl_protocols " + tlsProtocols_ + ";");
    if (!tlsCiphers_.empty()) line("    ssl_ciphers " + Quoted(tlsCiphers_) + ";");
  }
  line("    server_name localhost;");
  line("    root " + dir + "/www;");
  config += locations_;
  line("  }");
  line("}");
  return config;
}

void NginxServer::Start() {
  RequireProgram(kNginx);
  std::filesystem::create_directories(dir_.Path() + "/www");
  std::filesystem::create_directories(dir_.Path() + "/tmp");
  std::string output = dir_.File("nginx.out");
  const std::string pid_file = PidFile();
  port_ = StartOnFreePort(
      process_, "nginx", [this] { return ErrorLog(); },
      [&](int port) {
        // FreePort may give the first port again once it is free, which nginx refuses as a
        // duplicate listen.
        tlsPort_ = certFile_.empty() ? 0 : FreePort();
        while (port != 0 && tlsPort_ == port)
          tlsPort_ = FreePort();
        std::string config = dir_.Write("nginx.conf", Config(port, tlsPort_));
        std::filesystem::remove(pid_file);
        process_.Start({kNginx, "-p", dir_.Path(), "-c", config}, output);
      },
      [&] { return std::filesystem::exists(pid_file); });
}

std::string NginxServer::PidFile() const {
  return dir_.Path() + "/nginx.pid";
}

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::Ipv6Url(const std::string& path) const {
  return "http://[::1]:" + std::to_string(port_) + path;
}

std::string NginxServer::Ipv6TlsUrl(const std::string& path) const {
  return "https://[::1]:" + std::to_string(tlsPort_) + path;
}

std::string NginxServer::TlsUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(tlsPort_) + path;
}

std::string NginxServer::ErrorLog() const {
  return ReadFile(dir_.File("nginx.out"));
}

}  // namespace proxytest::test
