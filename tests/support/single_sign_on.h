#pragma once

#include <string>

namespace proxytest::test {

// Takes the system's single sign-on away for as long as it lives: Negotiate without typed
// credentials, from the Kerberos ticket cache through GSSAPI on Linux and as the logged-on user
// through SSPI on Windows. Its library's setting names a missing file meanwhile. For tests that
// offer Negotiate among other schemes and expect the client to pass over what it cannot answer.
class ScopedNoSingleSignOn {
 public:
  ScopedNoSingleSignOn();
  ~ScopedNoSingleSignOn();
  ScopedNoSingleSignOn(const ScopedNoSingleSignOn&) = delete;
  ScopedNoSingleSignOn& operator=(const ScopedNoSingleSignOn&) = delete;

 private:
  std::string saved_;
};

}  // namespace proxytest::test
