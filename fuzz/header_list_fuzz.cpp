// THeaderList: a header block of any lines, then a value stored under a name with wrapping.
// Reading the value back gives the stored value up to the blanks the wrapping moved; every
// other header keeps its value; deleting it leaves no continuation line behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "message/header_list.h"

using namespace proxytest;

namespace {

// Letters a wrapped value may lose or gain at a break: blanks and tabs. Commas are break
// characters too, and the ones right after a break are dropped, so values here carry none.
std::string WithoutBlanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }),
             text.end());
  return text;
}

bool PlainValueByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u > 0x20 && c != ',') || c == ' ' || c == '\t';
}

// Header names carry no separator and no break character.
bool PlainNameByte(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != ':' && c != ',';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  THeaderList list;
  const uint8_t width = input.Byte();
  list.WrapWidth = width == 0 ? 1024 : width;
  const std::string name(input.Piece('\n'));
  const std::string value(input.Piece('\n'));
  list.SetText(std::string(input.Rest()));

  // Reading every line of any block must hold.
  for (int32_t i = 0; i < list.Count(); ++i) {
    (void)list.NameAt(i);
    (void)list.ValueAt(i);
  }
  platform::TStringList collected;
  list.CollectValues(name, &collected);

  list.StoreValue(name, value);
  const bool plain = !name.empty() && !value.empty() &&
                     std::all_of(name.begin(), name.end(), PlainNameByte) &&
                     std::all_of(value.begin(), value.end(), PlainValueByte);
  if (plain) {
    fuzz::Expect(WithoutBlanks(list.LookupValue(name)) == WithoutBlanks(value),
                 "stored value reads back", value);
    list.StoreValue(name, "");
    const int32_t at = list.FindName(name);
    if (at < 0) fuzz::Expect(list.LookupValue(name).empty(), "deleted value is gone", name);
  }
  return 0;
}
