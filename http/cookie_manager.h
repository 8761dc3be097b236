#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/cookie.h"
#include "platform/base_component.h"

namespace proxytest {

class TURI;
class TCookieManager;

using TOnManagerEvent = std::function<void(TCookieManager* ASender, TCookies* ACookieCollection)>;
using TOnNewCookieEvent =
    std::function<void(TCookieManager* ASender, TCookieRFC2109* ACookie, bool& VAccept)>;

// The cookie store of one or more HTTP clients. It accepts the cookies a server may set for
// the host it was reached on, replaces cookies of the same name and domain, drops expired
// ones, and builds the "Cookie" header for a target. It may be shared between clients on
// several threads: the store locks itself.
class TCookieManager : public TBaseComponent {
 public:
  explicit TCookieManager(platform::TFrameworkComponent* owner = nullptr);
  ~TCookieManager() override;

  // A "Set-cookie" value received from host for a target in directory path.
  void StoreCookie(const std::string& text, const std::string& host, const std::string& path);
  // A "Set-cookie2" value.
  void StoreCookie2(const std::string& text, const std::string& host, const std::string& path);

  // The value of the "Cookie" header for a target; empty when no cookie applies. Expired
  // cookies are dropped first. Secure cookies go only when secure is true.
  std::string BuildCookieHeader(const TURI& target, bool secure);
  void DropExpiredCookies();

  TCookies& StoredCookies() { return *stored_cookies_; }

  // Bounds on what servers can make the store hold and send. RFC 6265 section 6.1 asks a
  // client to keep at least 50 cookies per domain and 3000 in all, each of at least 4096
  // bytes (name, value and attributes); beyond a bound the oldest cookies go first (those
  // stored earliest; a replaced cookie keeps its place, as it keeps its creation time).
  // Set-cookie and Set-cookie2 values one reply may store; later ones are ignored.
  int32_t MaxCookiesPerReply = 50;
  int32_t MaxCookiesPerDomain = 50;
  int32_t MaxCookies = 3000;
  // A longer Set-cookie value is refused.
  int32_t MaxCookieBytes = 4096;
  // The "Cookie" value built for a request stays within this, so that the line fits the
  // 8 KB that common servers accept for one header line; cookies that would pass it are left
  // out, the ones sent first (longest paths) are kept.
  int32_t MaxCookieHeaderBytes = 8000;

  TOnManagerEvent OnCreate;
  TOnManagerEvent OnDestroy;
  TOnNewCookieEvent OnNewCookie;

 protected:
  virtual void FireCreated();
  virtual void FireDestroying();
  // Asks OnNewCookie; true when the cookie is to be kept.
  virtual bool AskNewCookie(TCookieRFC2109* cookie);

 private:
  void Store(TCookieRFC2109* cookie, const std::string& text, const std::string& host,
             const std::string& path);
  void Discard(TNetscapeCookie* cookie);
  // Evicts the oldest cookies while the domain of the cookie just filed, or the store,
  // holds more than its bound; expired cookies go before any other.
  void EnforceLimits(const std::string& domain);
  // The oldest cookie of the store that is filed in the index (an item another thread is
  // still storing is not), or nullptr. Under the write lock.
  TNetscapeCookie* OldestFiledCookie(TCookieList& domains);

  std::unique_ptr<TCookies> stored_cookies_;
};

}  // namespace proxytest
