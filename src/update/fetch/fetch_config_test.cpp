/*
 * Checks how an optional retry setting turns into the three waits between tries, and which
 * defaults the rest of the config keeps.
 */
#include "update/fetch/fetch_config.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using Waits = std::array<std::chrono::milliseconds, 3>;

TEST(FetchConfig, WaitsFromTheRetrySetting) {
  const struct {
    // Unset and 0 differ: without a value the defaults of 1, 4 and 10 seconds stay, while 0 is a
    // set value and gives three empty waits.
    std::optional<std::uint64_t> retry_ms;
    Waits waits;
  } cases[] = {
      {std::nullopt, {1000ms, 4000ms, 10000ms}},
      {0, {0ms, 0ms, 0ms}},
      {250, {250ms, 250ms, 250ms}},
      // Far beyond any real wait, yet still a wait the clock can add.
      {UINT64_MAX, {1'000'000'000'000ms, 1'000'000'000'000ms, 1'000'000'000'000ms}},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_config(c.retry_ms).waits, c.waits);
  const FetchConfig config = fetch_config(std::nullopt);
  EXPECT_EQ(config.options.connect_timeout, 10s);
  EXPECT_EQ(config.options.stall_timeout, 30s);
  EXPECT_FALSE(config.options.time_limit);
  EXPECT_FALSE(config.options.same_server);
  EXPECT_EQ(config.lock_refresh_every, 10s);
}

}  // namespace
}  // namespace vn_update
