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

  std::unique_ptr<TCookies> stored_cookies_;
};

}  // namespace proxytest
