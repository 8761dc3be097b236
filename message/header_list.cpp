#include "message/header_list.h"

#include <algorithm>
#include <array>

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

// The one byte that ends a name when the separator, without its trailing blanks, is a single
// byte other than a letter (": " is); 0 otherwise. Upper-casing changes letters only, so the
// name then ends at the first such byte of the line in its own case.
char NameMark(std::string_view separator) {
  separator = platform::TrimmedRightView(separator);
  return separator.size() == 1 && !HasLetter(separator) ? separator.front() : '\0';
}

// The name part of a line in its own letter case, found without copying the line: the bytes
// before the first occurrence of the separator (trailing blanks dropped), "" without one.
// Upper-casing changes letters only, so for a separator without letters this is where the
// search in the upper-cased line stops too. False when the separator has letters; the caller
// then searches the upper-cased copy.
bool FindRawName(std::string_view line, std::string_view separator, std::string_view& name) {
  if (const char mark = NameMark(separator); mark != '\0') {
    const size_t found = line.find(mark);
    name = found == std::string_view::npos ? std::string_view() : line.substr(0, found);
    return true;
  }
  separator = platform::TrimmedRightView(separator);
  if (HasLetter(separator)) return false;
  const size_t found = separator.empty() ? std::string_view::npos : line.find(separator);
  name = found == std::string_view::npos ? std::string_view() : line.substr(0, found);
  return true;
}

// Tells the lines of one name. Letter case is ignored here, so the name in the line's own case
// serves as well as NameAt's. With a one-byte mark ending the name, a line has the name exactly
// when it starts with the name and the mark follows at once (a name holding the mark matches
// no line): most lines are told apart by one byte, without searching them for the mark.
class TNameMatch {
 public:
  TNameMatch(const THeaderList& list, std::string_view name)
      : list_(list), name_(name), mark_(name.empty() ? '\0' : NameMark(list.PairSeparator)) {
    never_ = mark_ != '\0' && name.find(mark_) != std::string_view::npos;
  }

  bool operator()(int32_t index) const {
    const std::string_view line = list_.Strings(index);
    if (mark_ != '\0') {
      const size_t n = name_.size();
      return !never_ && line.size() > n && line[n] == mark_ &&
             platform::SameText(line.substr(0, n), name_);
    }
    if (!name_.empty() &&
        (line.size() < name_.size() || !platform::SameText(line.substr(0, name_.size()), name_))) {
      return false;
    }
    std::string_view raw;
    if (FindRawName(line, list_.PairSeparator, raw)) return platform::SameText(raw, name_);
    return platform::SameText(list_.NameAt(index), name_);
  }

 private:
  const THeaderList& list_;
  std::string_view name_;
  char mark_;
  bool never_ = false;
};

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
  const std::string_view value = platform::TrimmedView(
      start < line.size() ? std::string_view(line).substr(start) : std::string_view());
  const bool continued =
      JoinContinuations && index + 1 < Count() && IsContinuation(Strings(index + 1));
  if (!continued) return std::string(value);
  // Each continuation is appended in place: copying the value again for every line would
  // make a header folded over n lines cost n^2.
  std::string joined(value);
  for (int32_t next = index + 1; next < Count() && IsContinuation(Strings(next)); ++next) {
    joined.resize(platform::TrimmedRightView(joined).size());
    joined += ' ';
    joined += platform::TrimmedView(Strings(next));
  }
  return platform::Trim(joined);
}

int32_t THeaderList::FindName(std::string_view name, int32_t from) const {
  const TNameMatch is_named(*this, name);
  for (int32_t i = std::max(from, 0); i < Count(); ++i) {
    if (is_named(i)) return i;
  }
  return -1;
}

void THeaderList::FindNames(std::span<const std::string_view> names,
                            std::span<int32_t> found) const {
  std::fill(found.begin(), found.end(), -1);
  const char mark = NameMark(PairSeparator);
  const size_t count = std::min(names.size(), found.size());
  constexpr size_t kMostNames = 32;
  if (mark == '\0' || count > kMostNames) {
    for (size_t k = 0; k < count; ++k)
      found[k] = FindName(names[k]);
    return;
  }
  // Each line's name is found once and compared only with the names of its length: the
  // names are chained by length (modulo kLengthSlots) once per call.
  constexpr size_t kLengthSlots = 32;
  std::array<int8_t, kLengthSlots> first_of_length;
  first_of_length.fill(-1);
  std::array<int8_t, kMostNames> next_of_length{};
  for (size_t k = 0; k < count; ++k) {
    const size_t slot = names[k].size() % kLengthSlots;
    next_of_length[k] = first_of_length[slot];
    first_of_length[slot] = static_cast<int8_t>(k);
  }
  size_t missing = count;
  for (int32_t i = 0; i < Count() && missing > 0; ++i) {
    const std::string_view line = Strings(i);
    const size_t end = line.find(mark);
    const std::string_view name =
        end == std::string_view::npos ? std::string_view() : line.substr(0, end);
    for (int k = first_of_length[name.size() % kLengthSlots]; k >= 0; k = next_of_length[k]) {
      if (found[k] < 0 && names[k].size() == name.size() && platform::SameText(name, names[k])) {
        found[k] = i;
        --missing;
      }
    }
  }
}

std::string THeaderList::LookupValue(std::string_view name) const {
  return ValueAt(FindName(name));
}

void THeaderList::StoreValue(std::string_view name, std::string_view value) {
  const int32_t i = FindName(name);
  if (!value.empty()) {
    PlaceValue(i < 0 ? Add(std::string()) : i, name, value);
  } else if (i >= 0) {
    if (WrapLongLines) DropContinuations(i);
    Delete(i);
  }
}

void THeaderList::AddValue(std::string_view name, std::string_view value) {
  if (!value.empty()) PlaceValue(Add(std::string()), name, value);
}

void THeaderList::PlaceValue(int32_t index, std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + PairSeparator.size() + value.size());
  line.append(name).append(PairSeparator).append(value);
  if (!WrapLongLines) {
    Put(index, std::move(line));
    return;
  }
  DropContinuations(index);
  if (FitsOneLine(line)) {
    // What the wrapping would give back: the line itself, its trailing blanks dropped.
    line.resize(platform::TrimmedRightView(line).size());
    Put(index, std::move(line));
  } else {
    WrapAndPlace(line, index);
  }
}

void THeaderList::CollectValues(std::string_view name, platform::TStringList* destination) const {
  if (destination == nullptr) return;
  const TNameMatch is_named(*this, name);
  for (int32_t i = 0; i < Count(); ++i) {
    if (is_named(i)) destination->Add(ValueAt(i));
  }
}

bool THeaderList::FitsOneLine(std::string_view text) const {
  // Most lines are shorter than the width and hold no break: the wrapping gives them back
  // whole.
  return !text.empty() && static_cast<int64_t>(text.size()) < WrapWidth &&
         text.find('\r') == std::string_view::npos;
}

void THeaderList::DropContinuations(int32_t index) {
  while (index + 1 < Count() && IsContinuation(Strings(index + 1)))
    Delete(index + 1);
}

platform::TStringList THeaderList::WrapLine(std::string_view text) const {
  platform::TStringList lines;
  if (FitsOneLine(text)) {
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
