#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/component.h"
#include "platform/date_time.h"
#include "platform/string_list.h"
#include "platform/sync.h"

// Cookies as servers set them ("Set-cookie" and "Set-cookie2" values), and the store that
// indexes them by domain.
namespace proxytest {

enum TCookieKind { ckNetscape, ckRfc2109, ckRfc2965 };

class TCookieList;

// A cookie after the Netscape rules: name, value, domain, path, expiry and the secure flag.
class TNetscapeCookie : public platform::TCollectionItem {
 public:
  explicit TNetscapeCookie(platform::TCollection* collection = nullptr);
  // A cookie that still belongs to a store leaves the store's domain index first.
  ~TNetscapeCookie() override;

  // Copies every cookie value of another cookie (the copy operation of the framework).
  void Assign(const platform::TPersistent& source) override;

  // Reads a "Set-cookie" value: the name=value pair, then the attributes. Parsing the text
  // last parsed again does nothing.
  void ParseCookieText(const std::string& text);

  virtual void SetExpiry(const std::string& text);
  // "name=value", as the cookie travels in a "Cookie" request header.
  virtual std::string ClientCookieText() const;
  // The attribute segments of a cookie text: attribute names upper-cased, values as sent.
  virtual void ReadAttributes(const platform::TStringList& attributes);
  // Whether a server on this host may set a cookie for DomainScope.
  virtual bool AcceptsHost(const std::string& host) const;

  std::string SourceText;
  std::string DomainScope;
  std::string ExpiryText;  // Internet date; empty: lives as long as the store
  // ExpiryText as read once, in UTC; 0 when there is none. The expiry checks of every request
  // use it, so a date is never parsed again.
  platform::TDateTime ExpiryDate = 0;
  std::string NamePart;
  std::string PathScope;
  bool SecureOnly = false;
  std::string ValuePart;
  TCookieKind CookieKind = ckNetscape;

 protected:
  // Copies the values of the Netscape level only.
  void CopyNetscapeValues(const TNetscapeCookie& source);
  // Sets ExpiryText and ExpiryDate together; text "" with date 0 clears both.
  void StoreExpiry(std::string text, platform::TDateTime date);
};

// A cookie after RFC 2109: adds Max-Age, Version and Comment.
class TCookieRFC2109 : public TNetscapeCookie {
 public:
  explicit TCookieRFC2109(platform::TCollection* collection = nullptr);

  void Assign(const platform::TPersistent& source) override;
  void SetExpiry(const std::string& text) override;
  void ReadAttributes(const platform::TStringList& attributes) override;

  int64_t LifetimeSeconds = -1;  // -1: not given; 0: expired at once (Max-Age of 0 or less)
  std::string VersionText;
  std::string CommentText;
};

// A cookie after RFC 2965 ("Set-cookie2"): adds CommentURL, Discard and Port.
class TCookieRFC2965 : public TCookieRFC2109 {
 public:
  explicit TCookieRFC2965(platform::TCollection* collection = nullptr);

  void Assign(const platform::TPersistent& source) override;
  void ReadAttributes(const platform::TStringList& attributes) override;

  std::string CommentLink;
  bool DiscardAtEnd = false;
  std::vector<int32_t> AllowedPorts;  // stored only; nothing reads them
};

// A string list whose entries carry objects: in the domain index, domain texts carrying the
// TCookieList of that domain; in a domain's list, cookie names carrying their cookie. Entries
// added with AddIndexed are also found by text without a search, so that filing n cookies is
// not n^2 (a reply may set thousands).
class TCookieList : public platform::TStringList {
 public:
  TCookieList() { CaseSensitive = false; }

  TCookieList* DomainCookies(int32_t index) const {
    return static_cast<TCookieList*>(Objects(index));
  }
  TNetscapeCookie* Cookie(int32_t index) const {
    return static_cast<TNetscapeCookie*>(Objects(index));
  }

  // Appends text with its object and indexes it (letter case ignored); the first entry of a
  // text is the one found.
  void AddIndexed(const std::string& text, void* object);
  // The object of the first indexed entry with that text, nullptr when none.
  void* FindIndexed(std::string_view text) const;
  // Takes out the entry that carries object, searched from the last (the usual place of a
  // cookie being destroyed); false when there is none.
  bool RemoveObject(const void* object);
  void ClearIndexed();

 private:
  std::unordered_map<std::string, void*> index_;  // upper-cased texts
};

enum class TCookieLockKind { Read, Write };

// The cookies of one manager, owned, with an index by domain in insertion order. Reading the
// index takes the read side of the lock; storing, expiring and destroying take the write side,
// which the holding thread may take again (destroying a cookie inside an expiry sweep does).
class TCookies : public platform::TCollection {
 public:
  TCookies() = default;
  // Destroys every cookie, then the per-domain lists, the index and the lock.
  ~TCookies() override;

  TCookieRFC2109* NewCookie();
  TCookieRFC2965* NewCookie2();

  // Files the cookie under its domain; a stored cookie of the same name and domain takes over
  // the new one's values and the new item is destroyed. Returns the cookie that stays.
  TNetscapeCookie* AddToDomain(TNetscapeCookie* cookie);

  TCookieList& LockDomains(TCookieLockKind kind);
  void UnlockDomains(TCookieLockKind kind);

  // Removes the index entry of a cookie that is being destroyed.
  void ForgetCookie(TNetscapeCookie* cookie);

 private:
  platform::TMultiReadExclusiveWriteSynchronizer lock_;
  TCookieList DomainIndex;  // owns the per-domain lists
};

// Holds one side of a store's lock for a scope.
class TCookieLock {
 public:
  TCookieLock(TCookies& cookies, TCookieLockKind kind)
      : cookies_(cookies), kind_(kind), index_(cookies.LockDomains(kind)) {}
  ~TCookieLock() { cookies_.UnlockDomains(kind_); }
  TCookieLock(const TCookieLock&) = delete;
  TCookieLock& operator=(const TCookieLock&) = delete;

  TCookieList& DomainIndex() { return index_; }

 private:
  TCookies& cookies_;
  TCookieLockKind kind_;
  TCookieList& index_;
};

}  // namespace proxytest
