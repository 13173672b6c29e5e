/*
 * Reads the clock and has `format_local_time` print it, with UTC as the fallback.
 */
#include <time.h>

#include "sys/clock.h"

namespace vn_sys {

std::string local_time_text() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  // tm_gmtoff is in seconds: 3600 becomes 60 minutes.
  return format_local_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, static_cast<int>(local.tm_gmtoff / 60));
}

}  // namespace vn_sys
