/*
 * Tests the formatter with fixed parts, and the live clock by shape only, since its value changes.
 */
#include "sys/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace vn_sys {
namespace {

TEST(LocalTime, ReadsAsDateTimeAndOffset) {
  struct Case {
    int offset_minutes;
    const char* expected;
  };
  // The half-hour offsets check that the minutes survive on both sides of zero: -570 is 9 hours 30
  // minutes behind UTC.
  const Case cases[] = {
      {0, "2026-12-14 05:09:26 +00:00"},
      {60, "2026-12-14 05:09:26 +01:00"},
      {330, "2026-12-14 05:09:26 +05:30"},
      {-300, "2026-12-14 05:09:26 -05:00"},
      {-570, "2026-12-14 05:09:26 -09:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_local_time(2026, 12, 14, 5, 9, 26, c.offset_minutes), c.expected);
  }
  EXPECT_TRUE(std::regex_match(local_time_text(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d)")))
      << local_time_text();
}

}  // namespace
}  // namespace vn_sys
