#include "app/secret_mask.h"

#include <algorithm>

#include "message/base64.h"
#include "message/uri.h"

namespace proxytest {

namespace {

constexpr std::string_view kMask = "****";
// A form shorter than this is masked only where it stands as a word of its own: a password
// of two letters would otherwise cut those letters out of every word of a trace.
constexpr size_t kWholeWordBelow = 6;

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool StandsAlone(std::string_view text, size_t at, size_t length) {
  return (at == 0 || !IsWordByte(text[at - 1])) &&
         (at + length >= text.size() || !IsWordByte(text[at + length]));
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// RFC 3986 percent-encoding of every byte but the unreserved ones (a blank is %20).
std::string PercentEncoded(std::string_view text, const char* digits) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (IsUnreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 0x0F];
    }
  }
  return encoded;
}

// The %XX escapes of text with lower-case hexadecimal digits.
std::string LowerHexEscapes(std::string text) {
  for (size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size();
       at = text.find('%', at + 1)) {
    for (size_t i = at + 1; i <= at + 2; ++i) {
      if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
  return text;
}

std::string HtmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

void TSecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  AddForm(std::string(secret));
  const std::string form = TURI::EscapeParamValue(secret);
  AddForm(form);
  AddForm(LowerHexEscapes(form));
  AddForm(PercentEncoded(secret, "0123456789ABCDEF"));
  AddForm(PercentEncoded(secret, "0123456789abcdef"));
  AddForm(HtmlEscaped(secret));
}

void TSecretMask::AddBasicCredentials(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  std::string credentials(user);
  credentials += ':';
  credentials += password;
  AddForm(EncodeText<TEncoderMIME>(credentials));
}

void TSecretMask::AddForm(std::string form) {
  if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  forms_.push_back(std::move(form));
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string TSecretMask::Apply(std::string_view text) const {
  std::string masked(text);
  for (const std::string& form : forms_) {
    const bool whole_word = form.size() < kWholeWordBelow;
    for (size_t at = masked.find(form); at != std::string::npos;) {
      if (whole_word && !StandsAlone(masked, at, form.size())) {
        at = masked.find(form, at + 1);
        continue;
      }
      masked.replace(at, form.size(), kMask);
      at = masked.find(form, at + kMask.size());
    }
  }
  return masked;
}

TMaskedOutput::~TMaskedOutput() {
  WritePending(true);
  target_.flush();
}

int TMaskedOutput::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  pending_ += static_cast<char>(c);
  if (c == '\n') WritePending(false);
  return c;
}

std::streamsize TMaskedOutput::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<size_t>(count));
  if (pending_.find('\n') != std::string::npos) WritePending(false);
  return count;
}

int TMaskedOutput::sync() {
  WritePending(false);
  target_.flush();
  return target_ ? 0 : -1;
}

void TMaskedOutput::WritePending(bool everything) {
  const size_t end = everything ? pending_.size() : pending_.rfind('\n') + 1;
  if (end == 0 || end > pending_.size()) return;
  target_ << mask_.Apply(std::string_view(pending_).substr(0, end));
  pending_.erase(0, end);
}

}  // namespace proxytest
