#include "tests/support/auth_server.h"

#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "crypto/crypto_library.h"
#include "message/auth_challenge.h"
#include "message/authentication.h"
#include "message/base64.h"
#include "message/ntlm_authentication.h"
#include "platform/text.h"

namespace proxytest::test {

namespace {

constexpr char kRealm[] = "proxytest-origin";
constexpr char kOpaque[] = "b3BhcXVlLXZhbHVl";

uint32_t Le16(const std::string& in, size_t at) {
  return uint32_t(uint8_t(in[at])) | uint32_t(uint8_t(in[at + 1])) << 8;
}
uint32_t Le32(const std::string& in, size_t at) {
  return Le16(in, at) | Le16(in, at + 2) << 16;
}
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
std::string Field(const std::string& in, size_t at) {
  const uint32_t length = Le16(in, at);
  const uint32_t offset = Le32(in, at + 4);
  if (offset > in.size() || length > in.size() - offset) return {};
  return in.substr(offset, length);
}
// UTF-16LE of ASCII text back to bytes.
std::string FromUtf16(const std::string& in) {
  std::string out;
  for (size_t i = 0; i + 1 < in.size(); i += 2)
    out += in[i];
  return out;
}
std::string AvPair(uint16_t id, const std::string& value) {
  std::string out;
  Put16(out, id);
  Put16(out, value.size());
  return out + value;
}

// A CHALLENGE_MESSAGE as a Windows server sends it: Unicode, target information with the
// NetBIOS names and a time stamp.
std::string ChallengeMessage(const std::string& server_challenge) {
  const std::string name = ntlm::Utf16Le("PROXYTEST");
  const std::string info = AvPair(2, name) + AvPair(1, ntlm::Utf16Le("SERVER")) +
                           AvPair(7, ntlm::FileTimeNow()) + AvPair(0, "");
  constexpr uint32_t kFlags =
      0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000;
  constexpr size_t kHeader = 48;
  std::string out("NTLMSSP\0", 8);
  Put32(out, 2);
  Put16(out, name.size()), Put16(out, name.size()), Put32(out, kHeader);
  Put32(out, kFlags);
  out += server_challenge;
  out.append(8, '\0');
  Put16(out, info.size()), Put16(out, info.size()), Put32(out, kHeader + name.size());
  return out + name + info;
}

std::string Hex(const std::string& bytes) {
  return HexLower(bytes);
}

}  // namespace

struct AuthServer::Connection {
  std::string ntlmChallenge;  // the server challenge sent on this connection
  bool ntlmAuthenticated = false;
};

namespace {
// Digest nonces are shared between connections: nonce -> uses so far.
std::mutex nonce_lock;
std::map<std::string, int> nonce_uses;
}  // namespace

AuthServer::AuthServer(Scheme scheme, std::string user, std::string password,
                       std::string digestAlgorithm, int staleAfter)
    : scheme_(scheme),
      user_(std::move(user)),
      password_(std::move(password)),
      digestAlgorithm_(std::move(digestAlgorithm)),
      staleAfter_(staleAfter) {
  server_.DefaultScript().HandOff([this](int fd) { Serve(fd); }).Close();
}

AuthServer::~AuthServer() = default;

std::string AuthServer::Check(Connection& connection, const std::string& method,
                              const std::string& target, const std::string& credentials) {
  const std::string refused = "401 Unauthorized\r\n";
  switch (scheme_) {
    case kBasic: {
      if (credentials == "Basic " + EncodeText<TEncoderMIME>(user_ + ":" + password_)) return {};
      if (!credentials.empty()) ++refused_;
      return refused + "WWW-Authenticate: Basic realm=\"" + kRealm + "\"\r\n";
    }
    case kDigest: {
      auto challenge = [&](bool stale) {
        const std::string nonce = Hex(RandomBytes(16));
        {
          std::lock_guard<std::mutex> lock(nonce_lock);
          nonce_uses[nonce] = 0;
        }
        return refused + "WWW-Authenticate: Digest realm=\"" + kRealm + "\", nonce=\"" + nonce +
               "\", qop=\"auth\", opaque=\"" + kOpaque + "\", algorithm=" + digestAlgorithm_ +
               (stale ? ", stale=true" : "") + "\r\n";
      };
      const auto parsed = ParseChallengeLine(credentials);
      if (parsed.empty() || !platform::SameText(parsed[0].Scheme, "Digest"))
        return challenge(false);
      const TAuthChallenge& answer = parsed[0];
      const std::string nonce = answer.Param("nonce");
      int uses = 0;
      {
        std::lock_guard<std::mutex> lock(nonce_lock);
        auto found = nonce_uses.find(nonce);
        if (found == nonce_uses.end()) {
          ++refused_;
          return challenge(false);
        }
        uses = ++found->second;
      }
      const TDigestKind kind = platform::StartsText("SHA-256", digestAlgorithm_)
                                   ? TDigestKind::dkSHA256
                                   : TDigestKind::dkMD5;
      auto h = [kind](const std::string& text) { return Hex(Digest(kind, text)); };
      std::string ha1 = h(user_ + ":" + kRealm + ":" + password_);
      if (digestAlgorithm_.size() > 5 &&
          digestAlgorithm_.substr(digestAlgorithm_.size() - 5) == "-sess") {
        ha1 = h(ha1 + ":" + nonce + ":" + answer.Param("cnonce"));
      }
      const std::string expected = h(ha1 + ":" + nonce + ":" + answer.Param("nc") + ":" +
                                     answer.Param("cnonce") + ":auth:" + h(method + ":" + target));
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", uses);
      const bool right = answer.Param("username") == user_ && answer.Param("realm") == kRealm &&
                         answer.Param("uri") == target && answer.Param("opaque") == kOpaque &&
                         answer.Param("qop") == "auth" && answer.Param("nc") == nc &&
                         answer.Param("response") == expected;
      if (!right) {
        ++refused_;
        return challenge(false);
      }
      if (staleAfter_ > 0 && uses > staleAfter_) {
        ++stale_;
        return challenge(true);
      }
      return {};
    }
    case kNtlm: {
      if (connection.ntlmAuthenticated) return {};
      const std::string bare = refused + "WWW-Authenticate: NTLM\r\n";
      if (!platform::StartsText("NTLM ", credentials)) return bare;
      const std::string message = DecodeBase64(credentials.substr(5));
      if (message.size() < 12 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) {
        ++refused_;
        return bare;
      }
      if (Le32(message, 8) == 1) {
        connection.ntlmChallenge = RandomBytes(8);
        return refused + "WWW-Authenticate: NTLM " +
               EncodeText<TEncoderMIME>(ChallengeMessage(connection.ntlmChallenge)) + "\r\n";
      }
      if (Le32(message, 8) != 3 || message.size() < 64 || connection.ntlmChallenge.empty()) {
        ++refused_;
        return bare;
      }
      const std::string nt = Field(message, 20);
      const std::string domain = FromUtf16(Field(message, 28));
      const std::string user = FromUtf16(Field(message, 36));
      std::string want_domain, want_user;
      ntlm::SplitUserName(user_, want_domain, want_user);
      // NTLMv1 answers are exactly 24 bytes; only the NTLMv2 form (proof and blob) passes.
      constexpr size_t kProofSize = 16;
      bool right = nt.size() > 24 && platform::SameText(user, want_user) &&
                   platform::SameText(domain, want_domain);
      if (right) {
        const std::string key = ntlm::NtOwfV2(password_, user, domain);
        const std::string proof = HmacMd5(key, connection.ntlmChallenge + nt.substr(kProofSize));
        right = proof == nt.substr(0, kProofSize);
      }
      connection.ntlmChallenge.clear();
      if (!right) {
        ++refused_;
        return bare;
      }
      connection.ntlmAuthenticated = true;
      return {};
    }
  }
  return refused;
}

void AuthServer::Serve(int fd) {
  Connection connection;
  std::string pending;
  char buffer[4096];
  auto fill = [&]() {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
    return true;
  };
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    const std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    const std::string request_line = head.substr(0, head.find("\r\n"));
    const size_t first = request_line.find(' ');
    const size_t second = request_line.rfind(' ');
    const std::string method = request_line.substr(0, first);
    const std::string target = request_line.substr(first + 1, second - first - 1);
    const std::string version = request_line.substr(second + 1);
    auto header = [&](const std::string& name) -> std::string {
      size_t at = 0;
      while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const size_t colon = head.find(':', at);
        const size_t line_end = head.find("\r\n", at);
        if (colon == std::string::npos || line_end == std::string::npos || colon > line_end)
          continue;
        if (platform::SameText(head.substr(at, colon - at), name)) {
          return platform::Trim(head.substr(colon + 1, line_end - colon - 1));
        }
      }
      return {};
    };
    const std::string length = header("Content-Length");
    const size_t body_size = length.empty() ? 0 : std::stoul(length);
    while (pending.size() < body_size) {
      if (!fill()) return;
    }
    pending.erase(0, body_size);
    const bool keep = version == "HTTP/1.1"
                          ? !platform::SameText(header("Connection"), "close")
                          : platform::SameText(header("Connection"), "keep-alive");
    const std::string verdict = Check(connection, method, target, header("Authorization"));
    std::string reply;
    if (verdict.empty()) {
      ++accepted_;
      reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    } else {
      const std::string body = "authentication required";
      reply = "HTTP/1.1 " + verdict + "Content-Length: " + std::to_string(body.size()) + "\r\n";
      reply += keep ? "" : "Connection: close\r\n";
      reply += "\r\n" + body;
    }
    if (verdict.empty()) reply += (keep ? "" : "Connection: close\r\n") + std::string("\r\nok");
    if (keep && version != "HTTP/1.1")
      reply.insert(reply.find("\r\n") + 2, "Connection: keep-alive\r\n");
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
      return;
    if (!keep) return;
  }
}

}  // namespace proxytest::test
