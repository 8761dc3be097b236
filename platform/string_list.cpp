#include "platform/string_list.h"

#include <algorithm>

#include "platform/exception.h"
#include "platform/text.h"

namespace proxytest::platform {

size_t TStringList::Checked(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= lines_.size()) {
    throw EListError(Format("List index out of bounds (%d)", index));
  }
  return static_cast<size_t>(index);
}

int TStringList::Compare(std::string_view a, std::string_view b) const {
  return CaseSensitive ? a.compare(b) : CompareText(a, b);
}

int32_t TStringList::Add(std::string text, void* object) {
  if (!Sorted) {
    lines_.push_back({std::move(text), object});
    return Count() - 1;
  }
  const auto at = std::upper_bound(
      lines_.begin(), lines_.end(), text,
      [this](const std::string& t, const Line& line) { return Compare(t, line.text) < 0; });
  const auto index = static_cast<int32_t>(at - lines_.begin());
  lines_.insert(at, {std::move(text), object});
  return index;
}

void TStringList::Insert(int32_t index, std::string text, void* object) {
  if (index < 0 || index > Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  lines_.insert(lines_.begin() + index, {std::move(text), object});
}

void TStringList::Delete(int32_t index) {
  lines_.erase(lines_.begin() + Checked(index));
}

int32_t TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (CaseSensitive ? lines_[i].text == text : SameText(lines_[i].text, text)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

std::string TStringList::Names(int32_t index) const {
  const std::string& line = (*this)[index];
  const size_t at = line.find(NameValueSeparator);
  return at == std::string::npos ? std::string() : line.substr(0, at);
}

std::string TStringList::ValueFromIndex(int32_t index) const {
  const std::string& line = (*this)[index];
  const size_t at = line.find(NameValueSeparator);
  return at == std::string::npos ? std::string() : line.substr(at + 1);
}

int32_t TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i].text;
    const size_t at = line.find(NameValueSeparator);
    if (at != std::string::npos && SameText(std::string_view(line).substr(0, at), name)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const int32_t index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int32_t index = IndexOfName(name);
  std::string line = std::string(name) + NameValueSeparator + std::string(value);
  if (value.empty()) {
    if (index >= 0) Delete(index);
  } else if (index < 0) {
    Add(std::move(line));
  } else {
    Put(index, std::move(line));
  }
}

std::string TStringList::Text() const {
  size_t total = 0;
  for (const Line& line : lines_)
    total += line.text.size() + 2;
  std::string result;
  result.reserve(total);
  for (const Line& line : lines_) {
    result += line.text;
    result += "\r\n";
  }
  return result;
}

void TStringList::SetText(std::string_view text) {
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
      ++end;
    lines_.push_back({std::string(text.substr(start, end - start)), nullptr});
    if (end < text.size() && text[end] == '\r') {
      ++end;
      if (end < text.size() && text[end] == '\n') ++end;
    } else if (end < text.size()) {
      ++end;
    }
    start = end;
  }
}

void TStringList::SetCommaText(std::string_view text) {
  Clear();
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
      ++i;
  };
  skip_blanks();
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') {
        item += text[i++];
      }
    }
    Add(std::move(item));
    skip_blanks();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip_blanks();
    }
  }
}

}  // namespace proxytest::platform
