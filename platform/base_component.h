#pragma once

#include "platform/component.h"

namespace proxytest {

// The root of the system's components. It adds nothing to the framework's component; the
// Base64 coders, the cookie manager and every network component derive from it.
class TBaseComponent : public platform::TFrameworkComponent {
 public:
  using platform::TFrameworkComponent::TFrameworkComponent;
};

}  // namespace proxytest
