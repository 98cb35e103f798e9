#include <time.h>

#include "platform/local_zone.h"

namespace sequelle {

std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds) {
  // glibc's localtime_r, unlike localtime, does not look at TZ again by itself.
  ::tzset();
  const time_t instant = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&instant, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace sequelle
