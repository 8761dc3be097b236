#include "message/header_list.h"

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

namespace {

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool HasLetter(std::string_view text) {
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// The name part of a line in its own letter case, found without copying the line: the bytes
// before the first occurrence of the separator (trailing blanks dropped), "" without one.
// Upper-casing changes letters only, so for a separator without letters this is where the
// search in the upper-cased line stops too. False when the separator has letters; the caller
// then searches the upper-cased copy.
bool FindRawName(std::string_view line, std::string_view separator, std::string_view& name) {
  size_t last = separator.size();
  while (last > 0 && static_cast<unsigned char>(separator[last - 1]) <= 0x20)
    --last;
  separator = separator.substr(0, last);
  if (HasLetter(separator)) return false;
  const size_t found = separator.empty() ? std::string_view::npos : line.find(separator);
  name = found == std::string_view::npos ? std::string_view() : line.substr(0, found);
  return true;
}

// Letter case is ignored here, so the name in the line's own case serves as well as NameAt's.
// Most lines differ from the name in their first bytes: those are compared before the line is
// searched for its separator.
bool NameIs(const THeaderList& list, int32_t index, std::string_view name) {
  const std::string_view line = list.Strings(index);
  if (!name.empty() &&
      (line.size() < name.size() || !platform::SameText(line.substr(0, name.size()), name))) {
    return false;
  }
  std::string_view raw;
  if (FindRawName(line, list.PairSeparator, raw)) return platform::SameText(raw, name);
  return platform::SameText(list.NameAt(index), name);
}

}  // namespace

std::string THeaderList::NameAt(int32_t index) const {
  std::string_view name;
  if (FindRawName(Strings(index), PairSeparator, name)) {
    return ExactNameCase ? std::string(name) : platform::UpperCase(name);
  }
  const std::string line = ExactNameCase ? Strings(index) : platform::UpperCase(Strings(index));
  const int32_t p = TextPos(platform::TrimRight(PairSeparator), line);
  return p > 0 ? line.substr(0, static_cast<size_t>(p - 1)) : std::string();
}

std::string THeaderList::ValueAt(int32_t index) const {
  if (index < 0 || index >= Count()) return {};
  // Everything after the name and the ":" that ends it.
  const std::string& line = Strings(index);
  std::string_view name;
  const size_t start =
      (FindRawName(line, PairSeparator, name) ? name.size() : NameAt(index).size()) + 1;
  std::string value =
      platform::Trim(start < line.size() ? std::string_view(line).substr(start) : "");
  if (JoinContinuations) {
    // Each continuation is appended in place: copying the value again for every line would
    // make a header folded over n lines cost n^2.
    for (int32_t next = index + 1; next < Count() && IsContinuation(Strings(next)); ++next) {
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20)
        value.pop_back();
      value += ' ';
      value += platform::Trim(Strings(next));
    }
  }
  return platform::Trim(value);
}

int32_t THeaderList::FindName(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (NameIs(*this, i, name)) return i;
  }
  return -1;
}

std::string THeaderList::LookupValue(std::string_view name) const {
  return ValueAt(FindName(name));
}

void THeaderList::StoreValue(std::string_view name, std::string_view value) {
  int32_t i = FindName(name);
  if (!value.empty()) {
    if (i < 0) i = Add(std::string());
    std::string line = std::string(name) + PairSeparator + std::string(value);
    if (WrapLongLines) {
      DropContinuations(i);
      WrapAndPlace(line, i);
    } else {
      Put(i, std::move(line));
    }
  } else if (i >= 0) {
    if (WrapLongLines) DropContinuations(i);
    Delete(i);
  }
}

void THeaderList::CollectValues(std::string_view name, platform::TStringList* destination) const {
  if (destination == nullptr) return;
  for (int32_t i = 0; i < Count(); ++i) {
    if (NameIs(*this, i, name)) destination->Add(ValueAt(i));
  }
}

void THeaderList::DropContinuations(int32_t index) {
  while (index + 1 < Count() && IsContinuation(Strings(index + 1)))
    Delete(index + 1);
}

platform::TStringList THeaderList::WrapLine(std::string_view text) const {
  platform::TStringList lines;
  // Most lines are shorter than the width and hold no break: the wrapping would give them
  // back whole.
  if (!text.empty() && static_cast<int64_t>(text.size()) < WrapWidth &&
      text.find('\r') == std::string_view::npos) {
    lines.Add(platform::TrimRight(text));
    return lines;
  }
  std::string rest = BreakLongText(text, kHeaderBreak, kHeaderBreakChars, WrapWidth);
  while (!rest.empty())
    lines.Add(platform::TrimRight(TakeToken(rest, "\r\n")));
  return lines;
}

void THeaderList::WrapAndPlace(std::string_view text, int32_t index) {
  const platform::TStringList lines = WrapLine(text);
  if (lines.Empty()) {
    Put(index, std::string());
    return;
  }
  Put(index, lines[lines.Count() - 1]);
  for (int32_t k = lines.Count() - 2; k >= 0; --k)
    Insert(index, lines[k]);
}

std::string BreakLongText(std::string_view line, std::string_view break_text,
                          std::string_view break_chars, int32_t limit) {
  // Positions are 1-based as in the column count; at(p) is the character at position p.
  const auto length = static_cast<int32_t>(line.size());
  const auto break_length = static_cast<int32_t>(break_text.size());
  auto at = [&](int32_t p) { return line[static_cast<size_t>(p - 1)]; };
  auto piece = [&](int32_t from, int32_t to) {
    return std::string(
        line.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1)));
  };
  auto is_break_char = [&](char c) { return break_chars.find(c) != std::string_view::npos; };

  int32_t col = 1;
  int32_t pos = 1;
  int32_t line_pos = 1;
  int32_t break_pos = 0;
  bool in_quote = false;
  bool existing_break = false;
  std::string result;

  while (pos <= length) {
    const char c = at(pos);
    if (!break_text.empty() && c == break_text.front()) {
      if (!in_quote) {
        existing_break = platform::SameText(
            line.substr(static_cast<size_t>(pos - 1), break_text.size()), break_text);
        if (existing_break) {
          pos += break_length - 1;
          break_pos = pos;
        }
      }
    } else if (is_break_char(c)) {
      if (!in_quote) break_pos = pos;
    } else if (c == '"') {
      in_quote = !in_quote;
    }
    ++pos;
    ++col;

    if (!in_quote && (existing_break || (col > limit && break_pos > line_pos))) {
      col = pos - break_pos;
      result += piece(line_pos, break_pos);
      if (c != '"') {
        while (pos <= length && (is_break_char(at(pos)) || at(pos) == '\r' || at(pos) == '\n'))
          ++pos;
      }
      if (!existing_break && pos < length) result += break_text;
      ++break_pos;
      line_pos = break_pos;
      existing_break = false;
    }
  }
  if (line_pos <= length) result += piece(line_pos, length);
  return result;
}

}  // namespace proxytest
