#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/string_list.h"

namespace proxytest {

// The header lines of one message. A line is a header line ("Name: value") or a continuation
// line that begins with a blank or a TAB and belongs to the header line above it. Lookups ignore
// letter case; the list is never sorted and keeps duplicates.
class THeaderList : public platform::TStringList {
 public:
  THeaderList() = default;

  // The name of a line (upper-cased unless ExactNameCase), up to the first ":"; not trimmed.
  std::string NameAt(int32_t index) const;
  // The value of the header line at index, continuations joined when JoinContinuations; "" for
  // an index outside the list.
  std::string ValueAt(int32_t index) const;
  // Index of the first header line with that name at or after from, -1 when none.
  int32_t FindName(std::string_view name, int32_t from = 0) const;
  // found[k] := FindName(names[k]) for every k, in one pass over the lines.
  void FindNames(std::span<const std::string_view> names, std::span<int32_t> found) const;
  // ValueAt(FindName(name)); "" when absent.
  std::string LookupValue(std::string_view name) const;
  // Sets the first line with that name (wrapping long lines), appends when absent, deletes it
  // with its continuations when the value is empty.
  void StoreValue(std::string_view name, std::string_view value);
  // StoreValue for a name the list is known not to hold: appends without looking for it.
  void AddValue(std::string_view name, std::string_view value);
  // Appends the value of every header line with that name to destination, in list order.
  void CollectValues(std::string_view name, platform::TStringList* destination) const;

  // Deletes the continuation lines that follow line index.
  void DropContinuations(int32_t index);
  // Breaks text into a header line and continuation lines at WrapWidth.
  platform::TStringList WrapLine(std::string_view text) const;
  // Puts the wrapped lines of text at index and after it.
  void WrapAndPlace(std::string_view text, int32_t index);
  // True when WrapLine gives text back as one line (its trailing blanks dropped).
  bool FitsOneLine(std::string_view text) const;

  std::string PairSeparator = ": ";
  bool ExactNameCase = false;
  bool JoinContinuations = true;
  bool WrapLongLines = true;
  int32_t WrapWidth = 78;

 private:
  // Sets line index (and the continuation lines wrapping adds after it) to name and value.
  void PlaceValue(int32_t index, std::string_view name, std::string_view value);
};

// The line break a header value is wrapped with: CR LF and the blank that makes the next line a
// continuation.
inline constexpr std::string_view kHeaderBreak = "\r\n ";
inline constexpr std::string_view kHeaderBreakChars = "\t ,";

// Inserts break_text after the last break character before column `limit` (1-based columns),
// never inside double quotes; break characters after a break are dropped and an existing
// break_text in the line is kept as a break of its own.
std::string BreakLongText(std::string_view line, std::string_view break_text,
                          std::string_view break_chars, int32_t limit);

}  // namespace proxytest
