#include <windows.h>

#include "sys/clock.h"

namespace vn_sys {
namespace {

long long ticks_of(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) return 0;
  return (static_cast<long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

}  // namespace

std::string local_time_text() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local = utc;
  // With daylight saving as it applies to this moment; UTC when unknown.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  // 100 ns ticks; the offset in whole minutes, rounded.
  const long long ticks = ticks_of(local) - ticks_of(utc);
  const long long minute = 600'000'000LL;
  const int offset = static_cast<int>((ticks + (ticks < 0 ? -minute / 2 : minute / 2)) / minute);
  return format_local_time(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                           local.wSecond, offset);
}

}  // namespace vn_sys
