/*
 * Copies the settings of one options object onto another, leaving other destination types to the
 * base class.
 */
#include "tls/ssl_options.h"

namespace proxytest {

void TSSLOptions::AssignTo(platform::TPersistent& destination) const {
  auto* target = dynamic_cast<TSSLOptions*>(&destination);
  if (target == nullptr) {
    platform::TPersistent::AssignTo(destination);
    return;
  }
  static_cast<TSSLSettings&>(*target) = *this;
}

}  // namespace proxytest
