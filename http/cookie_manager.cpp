#include "http/cookie_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "message/internet_date.h"
#include "message/uri.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace proxytest {

namespace {

bool DomainAppliesTo(const std::string& domain, const std::string& host) {
  if (platform::SameText(domain, host)) return true;
  if (domain.empty() || domain.front() != '.' || host.size() < domain.size()) return false;
  return platform::SameText(std::string_view(host).substr(host.size() - domain.size()), domain);
}

// Control bytes (RFC 6265's CTLs) have no place in a cookie's name or value; one that held
// them would go back in every later request head.
bool HasControlBytes(const std::string& text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// now is UTC, as cookie dates are.
bool IsExpired(const TNetscapeCookie& cookie, platform::TDateTime now) {
  return cookie.ExpiryDate != 0 && cookie.ExpiryDate < now;
}

}  // namespace

TCookieManager::TCookieManager(platform::TFrameworkComponent* owner)
    : TBaseComponent(owner), stored_cookies_(std::make_unique<TCookies>()) {
  FireCreated();
}

TCookieManager::~TCookieManager() {
  DropExpiredCookies();
  FireDestroying();
}

void TCookieManager::FireCreated() {
  if (OnCreate) OnCreate(this, stored_cookies_.get());
}

void TCookieManager::FireDestroying() {
  if (OnDestroy) OnDestroy(this, stored_cookies_.get());
}

bool TCookieManager::AskNewCookie(TCookieRFC2109* cookie) {
  bool accept = true;
  if (OnNewCookie) OnNewCookie(this, cookie, accept);
  return accept;
}

void TCookieManager::StoreCookie(const std::string& text, const std::string& host,
                                 const std::string& path) {
  Store(stored_cookies_->NewCookie(), text, host, path);
}

void TCookieManager::StoreCookie2(const std::string& text, const std::string& host,
                                  const std::string& path) {
  Store(stored_cookies_->NewCookie2(), text, host, path);
}

void TCookieManager::Store(TCookieRFC2109* cookie, const std::string& text, const std::string& host,
                           const std::string& path) {
  if (static_cast<int64_t>(text.size()) > MaxCookieBytes) {
    Discard(cookie);
    return;
  }
  try {
    cookie->ParseCookieText(text);
  } catch (...) {
    Discard(cookie);
    throw;
  }
  if (HasControlBytes(cookie->NamePart) || HasControlBytes(cookie->ValuePart)) {
    Discard(cookie);
    return;
  }
  if (cookie->DomainScope.empty()) cookie->DomainScope = host;
  if (cookie->PathScope.empty()) cookie->PathScope = path;
  if (!cookie->AcceptsHost(host)) {
    Discard(cookie);
    return;
  }
  bool accepted = false;
  try {
    accepted = AskNewCookie(cookie);
  } catch (...) {
    Discard(cookie);
    throw;
  }
  if (accepted) {
    const std::string domain = cookie->DomainScope;
    stored_cookies_->AddToDomain(cookie);
    EnforceLimits(domain);
  } else {
    Discard(cookie);
  }
}

// Takes an item that never reached the domain index out of the store and destroys it.
void TCookieManager::Discard(TNetscapeCookie* cookie) {
  TCookieLock guard(*stored_cookies_, TCookieLockKind::Write);
  cookie->SetCollection(nullptr);
  delete cookie;
}

void TCookieManager::EnforceLimits(const std::string& domain) {
  TCookieLock guard(*stored_cookies_, TCookieLockKind::Write);
  TCookieList& domains = guard.DomainIndex();
  auto* filed = static_cast<TCookieList*>(domains.FindIndexed(domain));
  if (filed == nullptr) return;
  TCookieList& names = *filed;
  if (names.Count() <= MaxCookiesPerDomain && stored_cookies_->Count() <= MaxCookies) return;
  DropExpiredCookies();
  // Destroying a cookie takes its entry out of its domain's list (under the same lock).
  while (names.Count() > std::max(MaxCookiesPerDomain, 0))
    delete names.Cookie(0);
  while (stored_cookies_->Count() > std::max(MaxCookies, 0)) {
    TNetscapeCookie* oldest = OldestFiledCookie(domains);
    if (oldest == nullptr) break;
    delete oldest;
  }
}

TNetscapeCookie* TCookieManager::OldestFiledCookie(TCookieList& domains) {
  for (int32_t i = 0; i < stored_cookies_->Count(); ++i) {
    auto* cookie = static_cast<TNetscapeCookie*>(stored_cookies_->Items(i));
    const auto* names = static_cast<const TCookieList*>(domains.FindIndexed(cookie->DomainScope));
    if (names != nullptr && names->FindIndexed(cookie->NamePart) == cookie) return cookie;
  }
  return nullptr;
}

std::string TCookieManager::BuildCookieHeader(const TURI& target, bool secure) {
  DropExpiredCookies();
  TCookieLock guard(*stored_cookies_, TCookieLockKind::Read);
  const TCookieList& domains = guard.DomainIndex();
  const std::string& host = target.HostPart;
  const std::string& path = target.PathPart;
  std::vector<std::pair<std::string, const TNetscapeCookie*>> taken;
  for (int32_t d = 0; d < domains.Count(); ++d) {
    if (!DomainAppliesTo(domains[d], host)) continue;
    const TCookieList& names = *domains.DomainCookies(d);
    for (int32_t i = names.Count() - 1; i >= 0; --i) {
      const TNetscapeCookie* cookie = names.Cookie(i);
      if (path.compare(0, cookie->PathScope.size(), cookie->PathScope) != 0) continue;
      if (cookie->SecureOnly && !secure) continue;
      if (cookie->ValuePart.empty()) continue;
      taken.emplace_back(cookie->PathScope, cookie);
    }
  }
  // Longer, later-sorting paths first; equal paths keep the order they were taken in.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
    return platform::CompareText(a.first, b.first) > 0;
  });
  std::string header;
  for (const auto& [scope, cookie] : taken) {
    const std::string text = cookie->ClientCookieText();
    const std::size_t separator = header.empty() ? 0 : 2;
    if (static_cast<int64_t>(header.size() + separator + text.size()) > MaxCookieHeaderBytes) {
      continue;
    }
    if (separator != 0) header += "; ";
    header += text;
  }
  return header;
}

void TCookieManager::DropExpiredCookies() {
  TCookieLock guard(*stored_cookies_, TCookieLockKind::Write);
  const TCookieList& domains = guard.DomainIndex();
  if (domains.Count() == 0) return;  // the usual case: no clock to read
  const platform::TDateTime now = UtcNow();
  for (int32_t d = 0; d < domains.Count(); ++d) {
    TCookieList& names = *domains.DomainCookies(d);
    for (int32_t i = names.Count() - 1; i >= 0; --i) {
      // Destroying a cookie takes its entry out of this list (under the same lock).
      if (IsExpired(*names.Cookie(i), now)) delete names.Cookie(i);
    }
  }
}

}  // namespace proxytest
