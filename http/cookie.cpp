#include "http/cookie.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "message/host_path.h"
#include "message/internet_date.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// A Max-Age beyond this counts as this: later expiries overflow the date arithmetic, and a
// store that lives as long as the program never needs one (RFC 6265bis caps Max-Age so too).
constexpr int64_t kMaxLifetimeSeconds = 400LL * 24 * 60 * 60;

// The expiry of a Max-Age of zero or less: the earliest date a cookie date can name (RFC 6265,
// 5.1.1 refuses years before 1601), so the cookie is past at once. A server deletes a cookie so.
platform::TDateTime ExpiredAtOnce() {
  static const platform::TDateTime date = platform::EncodeDate(1601, 1, 1);
  return date;
}

// The attribute segments of a cookie text, split at ";" and trimmed; an empty last segment
// (a text ending in ";") is dropped.
std::vector<std::string> SplitSegments(const std::string& text) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    const size_t semicolon = text.find(';', start);
    const size_t end = semicolon == std::string::npos ? text.size() : semicolon;
    segments.push_back(platform::Trim(std::string_view(text).substr(start, end - start)));
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  return segments;
}

// An attribute segment with its name upper-cased and its value kept as sent.
std::string NormalizeAttribute(const std::string& segment) {
  const size_t equals = segment.find('=');
  if (equals == std::string::npos) return platform::UpperCase(segment);
  return platform::UpperCase(std::string_view(segment).substr(0, equals)) + segment.substr(equals);
}

bool HasAttribute(const platform::TStringList& attributes, std::string_view name) {
  return attributes.IndexOf(name) >= 0;
}

std::string StripOneQuotePair(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

// Max-Age as RFC 6265 (5.2.2) reads it: digits with an optional leading "-"; anything else is
// no Max-Age at all. A count beyond 64 bits is still a count, past any bound on either side.
std::optional<int64_t> DeltaSeconds(const std::string& text) {
  const bool negative = !text.empty() && text.front() == '-';
  const auto digits = text.begin() + (negative ? 1 : 0);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits == text.end() || !std::all_of(digits, text.end(), is_digit)) {
    return std::nullopt;
  }
  int64_t value = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (read.ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return value;
}

}  // namespace

// ---- TNetscapeCookie ----

TNetscapeCookie::TNetscapeCookie(platform::TCollection* collection)
    : platform::TCollectionItem(collection) {}

TNetscapeCookie::~TNetscapeCookie() {
  if (auto* store = dynamic_cast<TCookies*>(Collection())) store->ForgetCookie(this);
}

void TNetscapeCookie::CopyNetscapeValues(const TNetscapeCookie& source) {
  NamePart = source.NamePart;
  ValuePart = source.ValuePart;
  PathScope = source.PathScope;
  DomainScope = source.DomainScope;
  SecureOnly = source.SecureOnly;
  ExpiryText = source.ExpiryText;
  ExpiryDate = source.ExpiryDate;
  CookieKind = source.CookieKind;
}

void TNetscapeCookie::Assign(const platform::TPersistent& source) {
  const auto* cookie = dynamic_cast<const TNetscapeCookie*>(&source);
  if (cookie == nullptr) {
    platform::TCollectionItem::Assign(source);
    return;
  }
  CopyNetscapeValues(*cookie);
}

void TNetscapeCookie::ParseCookieText(const std::string& text) {
  if (text == SourceText) return;
  SourceText = text;
  std::vector<std::string> segments = SplitSegments(text);
  NamePart.clear();
  ValuePart.clear();
  if (!segments.empty()) {
    const std::string& pair = segments.front();
    const size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      NamePart = pair.substr(0, equals);
      ValuePart = pair.substr(equals + 1);
    }
    segments.erase(segments.begin());
  }
  platform::TStringList attributes;
  for (const std::string& segment : segments)
    attributes.Add(NormalizeAttribute(segment));
  ReadAttributes(attributes);
}

void TNetscapeCookie::SetExpiry(const std::string& text) {
  // An Expires that is no date is ignored (RFC 6265, 5.2.1): taken as a date long past, it
  // would drop the cookie at once.
  platform::TDateTime expiry = 0;
  if (ParseCookieDate(text, expiry)) {
    StoreExpiry(text, expiry);
  } else {
    StoreExpiry(std::string(), 0);
  }
}

void TNetscapeCookie::StoreExpiry(std::string text, platform::TDateTime date) {
  ExpiryText = std::move(text);
  ExpiryDate = date;
}

std::string TNetscapeCookie::ClientCookieText() const {
  return NamePart + "=" + ValuePart;
}

void TNetscapeCookie::ReadAttributes(const platform::TStringList& attributes) {
  PathScope = StripOneQuotePair(attributes.Values("PATH"));
  SetExpiry(attributes.Values("EXPIRES"));
  DomainScope = attributes.Values("DOMAIN");
  SecureOnly = HasAttribute(attributes, "SECURE");
}

bool TNetscapeCookie::AcceptsHost(const std::string& host) const {
  if (LooksLikeIPv4(host)) return DomainScope == host;
  if (LooksLikeHostName(host)) {
    if (LooksLikeHostName(DomainScope)) return DomainScope == host;
    return DomainScope == DomainSuffix(host);
  }
  return platform::SameText(DomainScope, DomainSuffix(host));
}

// ---- TCookieRFC2109 ----

TCookieRFC2109::TCookieRFC2109(platform::TCollection* collection) : TNetscapeCookie(collection) {
  CookieKind = ckRfc2109;
}

void TCookieRFC2109::Assign(const platform::TPersistent& source) {
  TNetscapeCookie::Assign(source);
  if (const auto* cookie = dynamic_cast<const TCookieRFC2109*>(&source)) {
    LifetimeSeconds = cookie->LifetimeSeconds;
    VersionText = cookie->VersionText;
    CommentText = cookie->CommentText;
  }
}

void TCookieRFC2109::SetExpiry(const std::string& text) {
  platform::TDateTime expiry = 0;
  if (ParseCookieDate(text, expiry)) {
    try {
      LifetimeSeconds = static_cast<int64_t>((expiry - UtcNow()) * platform::kSecondsPerDay);
    } catch (const platform::Exception&) {
      // Without the local time zone there is no "now" to count from; the lifetime stays.
    }
  }
  TNetscapeCookie::SetExpiry(text);
}

void TCookieRFC2109::ReadAttributes(const platform::TStringList& attributes) {
  TNetscapeCookie::ReadAttributes(attributes);
  const std::optional<int64_t> max_age = DeltaSeconds(attributes.Values("MAX-AGE"));
  VersionText = attributes.Values("VERSION");
  CommentText = attributes.Values("COMMENT");
  if (ExpiryText.empty()) CookieKind = ckNetscape;
  if (!max_age) {
    LifetimeSeconds = -1;
    return;
  }
  // Max-Age wins over Expires (RFC 6265, 5.3 step 3). The date is kept as computed; its text
  // is only for whoever shows the cookie.
  LifetimeSeconds = std::clamp<int64_t>(*max_age, 0, kMaxLifetimeSeconds);
  const platform::TDateTime expiry =
      LifetimeSeconds == 0
          ? ExpiredAtOnce()
          : UtcNow() + static_cast<double>(LifetimeSeconds) / platform::kSecondsPerDay;
  StoreExpiry(FormatCookieDate(expiry), expiry);
}

// ---- TCookieRFC2965 ----

TCookieRFC2965::TCookieRFC2965(platform::TCollection* collection) : TCookieRFC2109(collection) {
  CookieKind = ckRfc2965;
}

void TCookieRFC2965::Assign(const platform::TPersistent& source) {
  TCookieRFC2109::Assign(source);
  if (const auto* cookie = dynamic_cast<const TCookieRFC2965*>(&source)) {
    CommentLink = cookie->CommentLink;
    DiscardAtEnd = cookie->DiscardAtEnd;
    AllowedPorts = cookie->AllowedPorts;
  }
}

void TCookieRFC2965::ReadAttributes(const platform::TStringList& attributes) {
  constexpr int32_t kDefaultCookiePort = 80;
  TCookieRFC2109::ReadAttributes(attributes);
  CommentLink = attributes.Values("COMMENTURL");
  DiscardAtEnd = HasAttribute(attributes, "DISCARD");
  const std::string ports = attributes.Values("PORT");
  AllowedPorts.clear();
  if (ports.empty()) {
    AllowedPorts.push_back(kDefaultCookiePort);
  } else if (ports.size() >= 2 && ports.front() == '"' && ports.back() == '"') {
    platform::TStringList list;
    list.SetCommaText(ports.substr(1, ports.size() - 2));
    for (int32_t i = 0; i < list.Count(); ++i)
      AllowedPorts.push_back(platform::StrToInt(list[i]));
    if (AllowedPorts.empty()) AllowedPorts.push_back(kDefaultCookiePort);
  }
}

// ---- TCookieList ----

void TCookieList::AddIndexed(const std::string& text, void* object) {
  Add(text, object);
  index_.try_emplace(platform::UpperCase(text), object);
}

void* TCookieList::FindIndexed(std::string_view text) const {
  const auto found = index_.find(platform::UpperCase(text));
  return found == index_.end() ? nullptr : found->second;
}

bool TCookieList::RemoveObject(const void* object) {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (Objects(i) != object) continue;
    const auto entry = index_.find(platform::UpperCase(Strings(i)));
    if (entry != index_.end() && entry->second == object) index_.erase(entry);
    Delete(i);
    return true;
  }
  return false;
}

void TCookieList::ClearIndexed() {
  Clear();
  index_.clear();
}

// ---- TCookies ----

TCookies::~TCookies() {
  Clear();
  for (int32_t i = 0; i < DomainIndex.Count(); ++i)
    delete DomainIndex.DomainCookies(i);
  DomainIndex.ClearIndexed();
}

TCookieRFC2109* TCookies::NewCookie() {
  TCookieLock guard(*this, TCookieLockKind::Write);
  return Add<TCookieRFC2109>();
}

TCookieRFC2965* TCookies::NewCookie2() {
  TCookieLock guard(*this, TCookieLockKind::Write);
  return Add<TCookieRFC2965>();
}

TNetscapeCookie* TCookies::AddToDomain(TNetscapeCookie* cookie) {
  TCookieLock guard(*this, TCookieLockKind::Write);
  auto* names = static_cast<TCookieList*>(DomainIndex.FindIndexed(cookie->DomainScope));
  if (names == nullptr) {
    auto list = std::make_unique<TCookieList>();
    names = list.get();
    DomainIndex.AddIndexed(cookie->DomainScope, list.release());  // the index owns it
  }
  auto* stored = static_cast<TNetscapeCookie*>(names->FindIndexed(cookie->NamePart));
  if (stored == nullptr) {
    names->AddIndexed(cookie->NamePart, cookie);
    return cookie;
  }
  // Same name and domain: the stored cookie takes the new values, whatever the paths.
  stored->Assign(*cookie);
  cookie->SetCollection(nullptr);
  delete cookie;
  return stored;
}

TCookieList& TCookies::LockDomains(TCookieLockKind kind) {
  if (kind == TCookieLockKind::Read) {
    lock_.BeginRead();
  } else {
    lock_.BeginWrite();
  }
  return DomainIndex;
}

void TCookies::UnlockDomains(TCookieLockKind kind) {
  if (kind == TCookieLockKind::Read) {
    lock_.EndRead();
  } else {
    lock_.EndWrite();
  }
}

void TCookies::ForgetCookie(TNetscapeCookie* cookie) {
  TCookieLock guard(*this, TCookieLockKind::Write);
  // Match by identity: a name lookup could remove another cookie's entry and leave this
  // one's pointing at freed memory. Look under the cookie's domain first, then everywhere
  // (its domain may have been changed after it was filed).
  auto* names = static_cast<TCookieList*>(DomainIndex.FindIndexed(cookie->DomainScope));
  if (names != nullptr && names->RemoveObject(cookie)) return;
  for (int32_t i = 0; i < DomainIndex.Count(); ++i) {
    if (DomainIndex.DomainCookies(i)->RemoveObject(cookie)) return;
  }
}

}  // namespace proxytest
