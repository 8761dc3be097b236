#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proxytest::platform {

// An ordered list of text lines, each with an optional object pointer (not owned).
// Lines of the form "name=value" can be looked up by name without regard to case.
// With Sorted set, Add keeps the list in case-insensitive order; duplicates are kept and
// a new line goes after its equals, so insertion order survives among them.
class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int32_t Count() const { return static_cast<int32_t>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int32_t index) const { return lines_.at(Checked(index)).text; }
  const std::string& Strings(int32_t index) const { return (*this)[index]; }
  void Put(int32_t index, std::string text) { lines_.at(Checked(index)).text = std::move(text); }
  void* Objects(int32_t index) const { return lines_.at(Checked(index)).object; }

  // Returns the index of the new line.
  int32_t Add(std::string text, void* object = nullptr);
  void Insert(int32_t index, std::string text, void* object = nullptr);
  void Delete(int32_t index);
  void Clear() { lines_.clear(); }
  // Copies the lines (and objects) of another list.
  void Assign(const TStringList& other) { lines_ = other.lines_; }

  // Exact match, or without regard to case when the list is not case sensitive.
  int32_t IndexOf(std::string_view text) const;

  // name=value access; names compare without regard to case.
  int32_t IndexOfName(std::string_view name) const;
  std::string Names(int32_t index) const;
  std::string ValueFromIndex(int32_t index) const;
  std::string Values(std::string_view name) const;
  // Replaces the first line with that name, appends when absent, deletes when value is empty.
  void SetValue(std::string_view name, std::string_view value);

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR, LF or CR LF; a final line break adds no empty line.
  void SetText(std::string_view text);
  // Replaces the lines by the items of a comma-separated text (blanks also separate, unless
  // inside double quotes, where "" stands for one quote).
  void SetCommaText(std::string_view text);

  bool Sorted = false;
  bool CaseSensitive = false;
  char NameValueSeparator = '=';

 private:
  struct Line {
    std::string text;
    void* object = nullptr;
  };
  size_t Checked(int32_t index) const;
  int Compare(std::string_view a, std::string_view b) const;

  std::vector<Line> lines_;
};

}  // namespace proxytest::platform
