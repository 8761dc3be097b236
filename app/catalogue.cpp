#include "app/catalogue.h"

#include <atomic>

#include "app/user_language.h"

namespace proxytest {

// The Portuguese catalogue, po/pt_BR.po as the build embedded it.
extern const char kPortugueseCatalogue[];

namespace {

std::atomic<TLanguage> language{lgEnglish};

// gettext keys an entry with a context by the context, EOT, then the original.
std::string KeyOf(std::string_view context, std::string_view original) {
  if (context.empty()) return std::string(original);
  std::string key(context);
  key += '\x04';
  key += original;
  return key;
}

// A .po string's C escapes.
std::string Unescaped(std::string_view quoted) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      text += quoted[i];
      continue;
    }
    switch (const char c = quoted[++i]) {
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      default:
        text += c;
        break;  // \" and \\ stand for themselves
    }
  }
  return text;
}

// The text between a line's first and last double quote.
std::string QuotedPart(std::string_view line) {
  const size_t open = line.find('"');
  const size_t close = line.rfind('"');
  if (open == std::string_view::npos || close <= open) return std::string();
  return Unescaped(line.substr(open + 1, close - open - 1));
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One entry as the reader gathers it; `field` is where a continuation line goes.
struct TPoEntry {
  std::string Context, Original, Translation;
  bool Fuzzy = false;
  bool HasTranslation = false;
  std::string* Field = nullptr;
};

// Whether an original's own text can take a message apart. One that starts with its own text
// can; one that starts with a value ("%1 %2 of %3", "%1 bytes") would fit almost any sentence,
// so its text after the value must hold at least two words ("%1 needs a value").
bool Distinctive(const std::vector<std::string>& literals) {
  if (!literals.front().empty()) return true;
  int words = 0;
  size_t letters = 0;
  for (size_t i = 1; i < literals.size(); ++i) {
    for (const char c : literals[i] + ' ') {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        ++letters;
        continue;
      }
      if (letters >= 2) ++words;
      letters = 0;
    }
  }
  return words >= 2;
}

}  // namespace

TCatalogue TCatalogue::FromPo(std::string_view po) {
  TCatalogue catalogue;
  TPoEntry entry;
  auto finish = [&] {
    // The header (an empty original) and entries without a translation show the original.
    if (entry.HasTranslation && !entry.Fuzzy && !entry.Original.empty() &&
        !entry.Translation.empty())
      catalogue.entries_[KeyOf(entry.Context, entry.Original)] = entry.Translation;
    entry = TPoEntry();
  };
  while (!po.empty()) {
    const size_t end = po.find('\n');
    const std::string_view line = Trimmed(po.substr(0, end));
    po.remove_prefix(end == std::string_view::npos ? po.size() : end + 1);
    // A comment, context or original after a translation begins the next entry.
    if (entry.HasTranslation &&
        (StartsWith(line, "#") || StartsWith(line, "msgctxt") || StartsWith(line, "msgid ")))
      finish();
    if (StartsWith(line, "#,")) {
      entry.Fuzzy = line.find("fuzzy") != std::string_view::npos;
    } else if (StartsWith(line, "msgctxt")) {
      entry.Context = QuotedPart(line);
      entry.Field = &entry.Context;
    } else if (StartsWith(line, "msgid_plural")) {
      entry.Field = nullptr;  // a plural's other forms are not used
    } else if (StartsWith(line, "msgid")) {
      entry.Original = QuotedPart(line);
      entry.Field = &entry.Original;
    } else if (StartsWith(line, "msgstr")) {
      // A plural's first form stands for all of them.
      const bool first_form = line[6] == ' ' || StartsWith(line, "msgstr[0]");
      entry.Field = first_form ? &entry.Translation : nullptr;
      if (first_form) entry.Translation = QuotedPart(line);
      entry.HasTranslation = true;
    } else if (StartsWith(line, "\"") && entry.Field != nullptr) {
      *entry.Field += QuotedPart(line);
    }
  }
  finish();

  for (const auto& [original, translation] : catalogue.entries_) {
    if (original.find('\x04') != std::string::npos) continue;
    TPattern pattern{{std::string()}, {}, &translation};
    for (size_t i = 0; i < original.size(); ++i) {
      if (original[i] == '%' && i + 1 < original.size() && original[i + 1] >= '1' &&
          original[i + 1] <= '9') {
        pattern.Numbers.push_back(original[++i] - '0');
        pattern.Literals.emplace_back();
      } else {
        pattern.Literals.back() += original[i];
      }
    }
    if (!pattern.Numbers.empty() && Distinctive(pattern.Literals))
      catalogue.patterns_.push_back(std::move(pattern));
  }
  return catalogue;
}

const std::string* TCatalogue::Find(std::string_view original, std::string_view context) const {
  const auto found = entries_.find(KeyOf(context, original));
  return found == entries_.end() ? nullptr : &found->second;
}

// Each placeholder takes the text up to the first place where the literal after it follows;
// the last one up to the last literal, which must end the text. Two placeholders side by side
// cannot be told apart and do not match.
bool TCatalogue::Fill(const TPattern& pattern, const std::string& text,
                      std::vector<std::string>& values) const {
  if (!StartsWith(text, pattern.Literals.front())) return false;
  size_t at = pattern.Literals.front().size();
  values.assign(10, std::string());
  for (size_t i = 0; i < pattern.Numbers.size(); ++i) {
    const std::string& next = pattern.Literals[i + 1];
    size_t end;
    if (i + 1 == pattern.Numbers.size()) {
      if (text.size() < at + next.size() || !text.ends_with(next)) return false;
      end = text.size() - next.size();
    } else {
      if (next.empty()) return false;
      end = text.find(next, at);
      if (end == std::string::npos) return false;
    }
    if (end <= at) return false;
    values[pattern.Numbers[i]] = text.substr(at, end - at);
    at = end + next.size();
  }
  return true;
}

std::string TCatalogue::Message(const std::string& text) const {
  if (const std::string* exact = Find(text)) return *exact;
  // The original that fits with the most of its own text wins over a looser one.
  const TPattern* best = nullptr;
  size_t best_length = 0;
  std::vector<std::string> values, best_values;
  for (const TPattern& pattern : patterns_) {
    size_t length = 0;
    for (const std::string& literal : pattern.Literals)
      length += literal.size();
    if (length < best_length || (best != nullptr && length == best_length)) continue;
    if (!Fill(pattern, text, values)) continue;
    best = &pattern;
    best_length = length;
    best_values = values;
  }
  if (best == nullptr) return text;
  for (std::string& found : best_values)
    if (!found.empty()) found = Message(found);
  std::vector<std::string_view> views(best_values.begin() + 1, best_values.end());
  std::string filled;
  const std::string& translation = *best->Translation;
  for (size_t i = 0; i < translation.size(); ++i) {
    const char next = i + 1 < translation.size() ? translation[i + 1] : '\0';
    if (translation[i] == '%' && next >= '1' && next <= '9') {
      filled += views[next - '1'];
      ++i;
    } else {
      filled += translation[i];
    }
  }
  return filled;
}

namespace {

const TCatalogue* CatalogueOf(TLanguage which) {
  if (which != lgPortuguese) return nullptr;
  static const TCatalogue portuguese = TCatalogue::FromPo(kPortugueseCatalogue);
  return &portuguese;
}

}  // namespace

TLanguage LanguageOfLocale(std::string_view locale) {
  const std::string_view code = locale.substr(0, locale.find_first_of("_-.@"));
  return code == "pt" ? lgPortuguese : lgEnglish;
}

TLanguage UserLanguage() {
  return LanguageOfLocale(UserLocaleName());
}

void SetLanguage(TLanguage chosen) {
  language = chosen;
}

TLanguage Language() {
  return language;
}

std::string Tr(std::string_view original, std::string_view context) {
  const TCatalogue* catalogue = CatalogueOf(language);
  const std::string* translation =
      catalogue != nullptr ? catalogue->Find(original, context) : nullptr;
  return translation != nullptr ? *translation : std::string(original);
}

std::string TrArgs(std::string_view original, std::initializer_list<std::string_view> values,
                   std::string_view context) {
  return FillPlaceholders(Tr(original, context), values);
}

std::string TrMessage(const std::string& text) {
  const TCatalogue* catalogue = CatalogueOf(language);
  return catalogue != nullptr ? catalogue->Message(text) : text;
}

std::string FillPlaceholders(std::string_view text,
                             std::initializer_list<std::string_view> values) {
  std::string filled;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const size_t number = next >= '1' && next <= '9' ? static_cast<size_t>(next - '0') : 0;
    if (text[i] == '%' && number != 0 && number <= values.size()) {
      filled += *(values.begin() + (number - 1));
      ++i;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

}  // namespace proxytest
