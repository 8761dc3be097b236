#include "platform/utc_offset.h"

namespace proxytest::platform {

bool UtcOffsetAt(time_t moment, int64_t& seconds) {
  tm local{};
  if (localtime_r(&moment, &local) == nullptr) return false;
  seconds = local.tm_gmtoff;
  return true;
}

}  // namespace proxytest::platform
