#pragma once

#include <cstdint>
#include <ctime>

namespace proxytest::platform {

// Local time minus UTC at the moment, in seconds, from the C run time's idea of the local time
// zone (TZ, or the system's setting); false when the moment cannot be converted.
bool UtcOffsetAt(time_t moment, int64_t& seconds);

}  // namespace proxytest::platform
