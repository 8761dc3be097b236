#pragma once

#include <cstdint>

namespace proxytest {

// Time-outs are milliseconds in a 32-bit signed integer, with two special values.
// DefaultTimeLimit: the connection's ReadTimeout for reads, the default behaviour for connects.
constexpr int32_t DefaultTimeLimit = -1;
// NoTimeLimit: wait without limit.
constexpr int32_t NoTimeLimit = -2;

}  // namespace proxytest
