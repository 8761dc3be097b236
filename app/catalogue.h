#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace proxytest {

// The languages a person can be answered in. English is the texts' own language: its messages
// are the originals, byte for byte, and need no catalogue.
enum TLanguage { lgEnglish, lgPortuguese };

// The language of a locale name as POSIX and Windows spell it ("pt_BR.UTF-8", "pt-BR", "pt"):
// Portuguese for any Portuguese, English for everything else ("C", "", "de_DE").
TLanguage LanguageOfLocale(std::string_view locale);

// The user's language: LC_ALL, LC_MESSAGES or LANG on Linux, the user's UI language on Windows.
TLanguage UserLanguage();

// One language's translations, read from a gettext catalogue (.po): each English original
// (msgid, with its msgctxt when it has one) and its translation. Untranslated and fuzzy
// entries are left out, so they show the original.
class TCatalogue {
 public:
  static TCatalogue FromPo(std::string_view po);

  // The translation of an original, or nullptr.
  const std::string* Find(std::string_view original, std::string_view context = {}) const;

  // A whole message in this language. A message of the catalogue is its translation; one that
  // fills the placeholders of an original starting with its own text ("Socket Error # %1\r\n%2")
  // is that original's translation filled with the same values, each itself a message
  // translated the same way (a step's name and peer in a time-out's parentheses); anything
  // else stays as it is.
  std::string Message(const std::string& text) const;

 private:
  struct TPattern {
    std::vector<std::string> Literals;  // around the placeholders: one more than Numbers
    std::vector<int> Numbers;           // %1..%9 in the order they appear
    const std::string* Translation;
  };
  bool Fill(const TPattern& pattern, const std::string& text,
            std::vector<std::string>& values) const;

  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<TPattern> patterns_;
};

// The process's language (English until a front end sets the user's), for every text below.
void SetLanguage(TLanguage language);
TLanguage Language();

// The process's language for a scope, the one before it again after it (a test of a language).
class TLanguageScope {
 public:
  explicit TLanguageScope(TLanguage language) : before_(Language()) { SetLanguage(language); }
  ~TLanguageScope() { SetLanguage(before_); }
  TLanguageScope(const TLanguageScope&) = delete;
  TLanguageScope& operator=(const TLanguageScope&) = delete;

 private:
  TLanguage before_;
};

// An original in the process's language, or the original itself when it has no translation.
std::string Tr(std::string_view original, std::string_view context = {});
// The same with %1..%9 replaced by the values, which are not translated (numbers, hosts).
std::string TrArgs(std::string_view original, std::initializer_list<std::string_view> values,
                   std::string_view context = {});
// A message made elsewhere (an exception's) in the process's language: see TCatalogue::Message.
std::string TrMessage(const std::string& text);

// %1..%9 of a text replaced by the values; a placeholder without a value stays.
std::string FillPlaceholders(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace proxytest
