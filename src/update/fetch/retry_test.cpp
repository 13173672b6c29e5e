/*
 * Tests the arithmetic of the waits without a network or any sleeping. ParseRetryAfter gets a
 * fixed `now`, SpreadWait feeds in its own draws, and WaitAfter, which draws at random inside, is
 * checked against bounds over many calls.
 */
#include "update/fetch/retry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 1994-11-06 08:49:37 UTC, the date of the examples.
const std::chrono::sys_seconds k_date = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;

// Besides plain numbers and dates, the cases cover a number beyond 64 bits, which is capped, and
// dates at or before `now`, which give 0. The refused ones are near misses: a lower-case month, a
// one-digit day, hour 24, a day the month lacks and another zone name.
TEST(ParseRetryAfter, SecondsOrADate) {
  const struct {
    std::string value;
    std::optional<seconds> wait;
  } cases[] = {
      {"120", 120s},
      {"0", 0s},
      {"007", 7s},
      {"99999999999999999999999999", seconds(1'000'000'000)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0s},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400s},
      {"Tue, 29 Feb 2000 00:00:00 GMT", std::chrono::ceil<seconds>(std::chrono::sys_days(std::chrono::year(2000) / 2 / 29) - k_date)},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+5", std::nullopt},
      {"5 s", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:3x GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, k_date), c.wait) << c.value;
}

// Many draws, and the two ends of the draw's range: every wait stays within
// a quarter of its length, and the spread reaches near both ends.
TEST(SpreadWait, StaysWithinAQuarterEitherWay) {
  // A fixed seed gives the same draws in each run, so a failure can be repeated.
  std::mt19937_64 draws(20261214);
  for (const milliseconds wait : {0ms, 1ms, 3ms, 1000ms, 4000ms, 10000ms, 60000ms}) {
    // Both start outside the allowed range on the far side, so the first draw replaces them.
    milliseconds low = wait * 2;
    milliseconds high = 0ms;
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t draw = i == 0 ? 0 : i == 1 ? std::numeric_limits<std::uint64_t>::max() : draws();
      const milliseconds spread = spread_wait(wait, draw);
      // Multiplied out rather than divided, so that whole milliseconds lose nothing: for 3 ms the
      // bounds are 9 and 15, and 3 * 4 = 12 lies between them.
      ASSERT_GE(spread * 4, wait * 3) << wait.count();
      ASSERT_LE(spread * 4, wait * 5) << wait.count();
      low = std::min(low, spread);
      high = std::max(high, spread);
    }
    if (wait < 1000ms) continue;  // too short for a quarter to show in whole milliseconds
    // The lowest and highest draws must come within one hundredth of the wait to the ends: for
    // 4000 ms, low is at most 3040 and high at least 4960.
    EXPECT_LE((low - wait * 3 / 4) * 100, wait) << wait.count();
    EXPECT_LE((wait * 5 / 4 - high) * 100, wait) << wait.count();
  }
}

// The bounds follow from the quarter: "5" over a planned 4000 ms spreads to 3750 to 6250 and is
// lifted to 4000; "1" under a planned 10000 ms is ignored; "3600" is cut to a minute before the
// spread and held to it afterwards; "soon" does not parse, so the plan stands.
TEST(WaitAfter, RetryAfterSetsALongerWaitUpToAMinute) {
  const struct {
    HttpError error;
    milliseconds planned;
    milliseconds least;
    milliseconds most;
  } cases[] = {
      {HttpError::stalled(), 1000ms, 750ms, 1250ms},
      {HttpError::status(503), 0ms, 0ms, 0ms},
      {HttpError::status(429, "1"), 0ms, 750ms, 1250ms},
      {HttpError::status(503, "5"), 4000ms, 4000ms, 6250ms},
      {HttpError::status(503, "1"), 10000ms, 7500ms, 12500ms},
      {HttpError::status(503, "3600"), 1000ms, 45000ms, 60000ms},
      {HttpError::status(503, "soon"), 4000ms, 3000ms, 5000ms},
  };
  for (const auto& c : cases) {
    // The draw cannot be passed in here, so each case is repeated to meet many of its possible
    // waits.
    for (int i = 0; i < 200; ++i) {
      const milliseconds wait = wait_after(c.error, c.planned);
      ASSERT_GE(wait, c.least) << c.error.detail() << " " << c.planned.count();
      ASSERT_LE(wait, c.most) << c.error.detail() << " " << c.planned.count();
    }
  }
}

}  // namespace
}  // namespace vn_update
