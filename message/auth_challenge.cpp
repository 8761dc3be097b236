#include "message/auth_challenge.h"

#include <cstring>

#include "platform/text.h"

namespace proxytest {

namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken68Char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

// A cursor over one line.
class TReader {
 public:
  explicit TReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  size_t Pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t'))
      ++pos_;
  }
  std::string Token() {
    const size_t start = pos_;
    while (!AtEnd() && IsTokenChar(Peek()))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // A token68 that fills the rest of the element (up to a comma or the end); else nothing.
  bool Token68(std::string& out) {
    const size_t start = pos_;
    size_t end = pos_;
    while (end < text_.size() && IsToken68Char(text_[end]))
      ++end;
    if (end == start) return false;
    while (end < text_.size() && text_[end] == '=')
      ++end;
    size_t after = end;
    while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t'))
      ++after;
    if (after < text_.size() && text_[after] != ',') return false;
    out = std::string(text_.substr(start, end - start));
    pos_ = after;
    return true;
  }
  // A quoted string at the cursor, unescaped; false when unterminated.
  bool Quoted(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\' && !AtEnd()) {
        out += text_[pos_++];
      } else {
        out += c;
      }
    }
    return false;
  }
  // Skips to just after the next comma (or the end).
  void SkipElement() {
    while (!AtEnd() && Peek() != ',')
      ++pos_;
  }
  // Whether the cursor stands at "name =" (a parameter) rather than at a new scheme.
  bool AtParameter() {
    const size_t saved = pos_;
    const bool is_param = !Token().empty() && (SkipSpace(), Peek() == '=');
    pos_ = saved;
    return is_param;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

void SkipSeparators(TReader& reader) {
  while (!reader.AtEnd() && (reader.Peek() == ',' || reader.Peek() == ' ' || reader.Peek() == '\t'))
    reader.Seek(reader.Pos() + 1);
}

// Reads "name = value" at the cursor into challenge; false (cursor unchanged) when malformed.
bool ReadParameter(TReader& reader, TAuthChallenge& challenge) {
  const size_t start = reader.Pos();
  std::string name = reader.Token();
  reader.SkipSpace();
  if (name.empty() || reader.Peek() != '=') {
    reader.Seek(start);
    return false;
  }
  reader.Seek(reader.Pos() + 1);
  reader.SkipSpace();
  std::string value;
  if (reader.Peek() == '"') {
    if (!reader.Quoted(value)) {
      reader.Seek(start);
      return false;
    }
  } else {
    value = reader.Token();
    if (value.empty()) {
      reader.Seek(start);
      return false;
    }
  }
  challenge.Params.emplace_back(std::move(name), std::move(value));
  return true;
}

}  // namespace

std::string TAuthChallenge::Param(std::string_view name) const {
  for (const auto& [key, value] : Params) {
    if (platform::SameText(key, name)) return value;
  }
  return {};
}

bool TAuthChallenge::HasParam(std::string_view name) const {
  for (const auto& param : Params) {
    if (platform::SameText(param.first, name)) return true;
  }
  return false;
}

std::vector<TAuthChallenge> ParseChallengeLine(std::string_view line) {
  std::vector<TAuthChallenge> challenges;
  TReader reader(line);
  SkipSeparators(reader);
  while (!reader.AtEnd()) {
    TAuthChallenge challenge;
    challenge.Scheme = reader.Token();
    if (challenge.Scheme.empty()) {
      // Not a scheme: skip the element.
      reader.SkipElement();
      SkipSeparators(reader);
      continue;
    }
    reader.SkipSpace();
    // A token68 fills its whole element; anything else is parameters.
    if (!reader.AtEnd() && reader.Peek() != ',' && !reader.Token68(challenge.Token68)) {
      // Parameters until an element that starts a new challenge.
      for (;;) {
        if (!ReadParameter(reader, challenge)) reader.SkipElement();
        reader.SkipSpace();
        // Whatever trails a value in the same element is not part of it.
        if (!reader.AtEnd() && reader.Peek() != ',') reader.SkipElement();
        // Empty list elements (", ,") are allowed between parameters.
        while (reader.Peek() == ',') {
          reader.Seek(reader.Pos() + 1);
          reader.SkipSpace();
        }
        if (reader.AtEnd() || !reader.AtParameter()) break;
      }
    }
    challenges.push_back(std::move(challenge));
    SkipSeparators(reader);
  }
  return challenges;
}

std::vector<TAuthChallenge> ParseChallenges(const platform::TStringList& lines) {
  std::vector<TAuthChallenge> all;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    for (auto& challenge : ParseChallengeLine(lines[i]))
      all.push_back(std::move(challenge));
  }
  return all;
}

const TAuthChallenge* FindChallenge(const std::vector<TAuthChallenge>& challenges,
                                    std::string_view scheme) {
  for (const auto& challenge : challenges) {
    if (platform::SameText(challenge.Scheme, scheme)) return &challenge;
  }
  return nullptr;
}

std::string QuoteString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace proxytest
