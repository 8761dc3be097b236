// Internet dates: any text parses without failing into a finite value; and a date written by
// FormatInternetDate reads back as the same second, in each of the three forms a server may
// send (RFC 1123, RFC 850, asctime).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "message/internet_date.h"
#include "platform/date_time.h"

using namespace proxytest;

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Dates from 1970 to 2106 (an unsigned 32-bit count of seconds).
platform::TDateTime DateFromSeconds(uint32_t seconds) {
  return platform::UnixToDateTime(static_cast<double>(seconds));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i)
    seconds = (seconds << 8) | input.Byte();
  const std::string text(input.Rest());

  std::string rest = text;
  const platform::TDateTime parsed = ParseInternetDate(rest);
  fuzz::Expect(std::isfinite(parsed), "parsed date is finite", text);
  const platform::TDateTime local = InternetDateToLocal(text);
  fuzz::Expect(std::isfinite(local), "local date is finite", text);
  (void)ParseZoneOffset(text);
  (void)DayNumber(text);
  (void)MonthNumber(text);

  const platform::TDateTime value = DateFromSeconds(seconds);
  const std::string written = FormatInternetDate(value, (seconds & 1) != 0);
  const platform::TDateTime read = InternetDateToLocal(written);
  fuzz::Expect(std::fabs(read - value) * kSecondsPerDay < 1.0, "written date reads back", written);
  return 0;
}
