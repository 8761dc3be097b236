#include "crypto/security_context.h"

namespace proxytest {

std::string SspiLibraryName = "secur32.dll";

namespace {

// Every character the string holds or held: a short string's characters stay in the object.
template <typename Text>
void WipeText(Text& secret) {
  secret.resize(secret.capacity());
  using Char = typename Text::value_type;
  volatile Char* chars = secret.data();
  for (size_t i = 0; i < secret.size(); ++i)
    chars[i] = 0;
  secret.clear();
}

}  // namespace

void WipeSecret(std::string& secret) {
  WipeText(secret);
}

void WipeSecret(std::u16string& secret) {
  WipeText(secret);
}

TSecurityIdentity::~TSecurityIdentity() {
  WipeSecret(User);
  WipeSecret(Domain);
  WipeSecret(Password);
}

}  // namespace proxytest
