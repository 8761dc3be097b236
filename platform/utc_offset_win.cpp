#include "platform/utc_offset.h"

namespace proxytest::platform {

// The Microsoft C run time's tm has no tm_gmtoff: the local broken-down time read back as if
// it were UTC (_mkgmtime) lies the offset away from the moment itself.
bool UtcOffsetAt(time_t moment, int64_t& seconds) {
  tm local{};
  if (localtime_s(&local, &moment) != 0) return false;
  const time_t local_as_utc = _mkgmtime(&local);
  if (local_as_utc == static_cast<time_t>(-1)) return false;
  seconds = static_cast<int64_t>(local_as_utc) - static_cast<int64_t>(moment);
  return true;
}

}  // namespace proxytest::platform
