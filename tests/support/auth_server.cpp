#include "tests/support/auth_server.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "crypto/crypto_library.h"
#include "message/auth_challenge.h"
#include "message/authentication.h"
#include "message/base64.h"
#include "message/ntlm_authentication.h"
#include "platform/text.h"
#include "tests/support/raw_socket.h"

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
// NetBIOS names and a time stamp; or, broken, with target information that runs past the end of
// the message.
std::string ChallengeMessage(const std::string& server_challenge, bool bad_target_info) {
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
  const size_t info_size = bad_target_info ? info.size() + 64 : info.size();
  Put16(out, info_size), Put16(out, info_size), Put32(out, kHeader + name.size());
  return out + name + info;
}

// The comma-separated items of a list.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    items.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

// The Digest algorithms this server can check.
bool Computes(const std::string& algorithm) {
  for (const char* known : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"}) {
    if (platform::SameText(algorithm, known)) return true;
  }
  return false;
}

std::string Hex(const std::string& bytes) {
  return HexLower(bytes);
}

}  // namespace

struct AuthServer::Connection {
  std::string ntlmChallenge;  // the server challenge sent on this connection
  bool ntlmAuthenticated = false;
  bool closeAfterReply = false;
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

std::vector<std::string> AuthServer::Credentials() const {
  std::lock_guard<std::mutex> lock(credentialsLock_);
  return credentials_;
}

std::string AuthServer::Check(Connection& connection, const std::string& method,
                              const std::string& target, const std::string& credentials) {
  const std::string refused = proxy_ ? "407 Proxy Authentication Required\r\nProxy-Authenticate: "
                                     : "401 Unauthorized\r\nWWW-Authenticate: ";
  switch (scheme_) {
    case kBasic: {
      if (credentials == "Basic " + EncodeText<TEncoderMIME>(user_ + ":" + password_)) return {};
      if (!credentials.empty()) ++refused_;
      return refused + "Basic realm=\"" + kRealm + "\"\r\n";
    }
    case kDigest: {
      // One challenge line for each algorithm offered, in the order given, each with its own
      // nonce.
      auto challenge = [&](bool stale) {
        std::string lines;
        for (const std::string& algorithm : Split(digestAlgorithm_)) {
          const std::string nonce = Hex(RandomBytes(16));
          {
            std::lock_guard<std::mutex> lock(nonce_lock);
            nonce_uses[nonce] = 0;
          }
          lines += (lines.empty() ? refused : refused.substr(refused.find("\r\n") + 2)) +
                   "Digest realm=\"" + kRealm + "\", nonce=\"" + nonce +
                   "\", qop=\"auth\", opaque=\"" + kOpaque + "\", algorithm=" + algorithm +
                   (stale ? ", stale=true" : "") + "\r\n";
        }
        return lines;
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
      // The answer's algorithm: one offered, and one this server computes.
      const std::string algorithm = answer.Param("algorithm");
      bool offered = false;
      for (const std::string& one : Split(digestAlgorithm_))
        offered = offered || platform::SameText(one, algorithm);
      if (!offered || !Computes(algorithm)) {
        ++refused_;
        return challenge(false);
      }
      const TDigestKind kind =
          platform::StartsText("SHA-256", algorithm) ? TDigestKind::dkSHA256 : TDigestKind::dkMD5;
      auto h = [kind](const std::string& text) { return Hex(Digest(kind, text)); };
      std::string ha1 = h(user_ + ":" + kRealm + ":" + password_);
      if (algorithm.size() > 5 &&
          platform::SameText(algorithm.substr(algorithm.size() - 5), "-sess")) {
        ha1 = h(ha1 + ":" + nonce + ":" + answer.Param("cnonce"));
      }
      // RFC 7616, 3.4.6: the uri names the request's resource; to a proxy a client may give
      // the absolute form of the request line or its path alone (curl does).
      const std::string uri = answer.Param("uri");
      const size_t authority = target.find("://");
      const bool same_resource =
          uri == target || (proxy_ && authority != std::string::npos &&
                            target.find('/', authority + 3) != std::string::npos &&
                            target.substr(target.find('/', authority + 3)) == uri);
      const std::string expected = h(ha1 + ":" + nonce + ":" + answer.Param("nc") + ":" +
                                     answer.Param("cnonce") + ":auth:" + h(method + ":" + uri));
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", uses);
      const bool right = answer.Param("username") == user_ && answer.Param("realm") == kRealm &&
                         same_resource && answer.Param("opaque") == kOpaque &&
                         answer.Param("qop") == "auth" && answer.Param("nc") == nc &&
                         answer.Param("response") == expected;
      if (!right) {
        ++refused_;
        return challenge(false);
      }
      if (staleAfter_ == kAlwaysStale || (staleAfter_ > 0 && uses > staleAfter_)) {
        ++stale_;
        return challenge(true);
      }
      return {};
    }
    case kNtlm: {
      if (connection.ntlmAuthenticated) return {};
      const std::string bare = refused + "NTLM\r\n";
      if (!platform::StartsText("NTLM ", credentials)) return bare;
      const std::string message = DecodeBase64(credentials.substr(5));
      if (message.size() < 12 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) {
        ++refused_;
        return bare;
      }
      if (Le32(message, 8) == 1) {
        const NtlmFault fault = ntlmFault_;
        connection.ntlmChallenge = RandomBytes(8);
        connection.closeAfterReply =
            fault == kCloseAfterChallenge || fault == kAnnouncedCloseAfterChallenge;
        return refused + "NTLM " +
               EncodeText<TEncoderMIME>(
                   ChallengeMessage(connection.ntlmChallenge, fault == kBadTargetInfo)) +
               "\r\n" + (fault == kAnnouncedCloseAfterChallenge ? "Connection: close\r\n" : "");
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
    const long got = ReceiveSome(fd, buffer, sizeof buffer);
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
    const std::string credentials = header(proxy_ ? "Proxy-Authorization" : "Authorization");
    if (!credentials.empty()) {
      std::lock_guard<std::mutex> lock(credentialsLock_);
      credentials_.push_back(credentials);
    }
    if (!header(proxy_ ? "Authorization" : "Proxy-Authorization").empty()) ++otherSide_;
    const std::string verdict = Check(connection, method, target, credentials);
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
    if (SendSome(fd, reply.data(), reply.size()) != static_cast<long>(reply.size())) return;
    if (!keep || connection.closeAfterReply) return;
  }
}

}  // namespace proxytest::test
