/*
 * Lays out date, time and UTC offset in one fixed-width form.
 */
#include "sys/clock.h"

#include <cstdio>
#include <cstdlib>

namespace vn_sys {

std::string format_local_time(int year, int month, int day, int hour, int minute, int second,
                              int offset_minutes) {
  // The sign is printed separately: -570 gives 570, then '-', 09 and 30.
  const int away = std::abs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d", year, month, day,
                hour, minute, second, offset_minutes < 0 ? '-' : '+', away / 60, away % 60);
  return text;
}

}  // namespace vn_sys
