// The wall clock as a person reads it: only for telling when something
// happened (the first line of a run's log). Waits and time-outs use
// std::chrono::steady_clock.
#pragma once

#include <string>

namespace vn_sys {

// This moment in local time with its distance from UTC, to the second:
// "2026-12-14 15:09:26 +01:00". Never fails: when the time zone is unknown
// the offset is that of UTC.
[[nodiscard]] std::string local_time_text();

// "{date} {time} +HH:MM" (or -HH:MM) from the parts; `offset_minutes` is
// local time minus UTC.
[[nodiscard]] std::string format_local_time(int year, int month, int day, int hour, int minute,
                                            int second, int offset_minutes);

}  // namespace vn_sys
