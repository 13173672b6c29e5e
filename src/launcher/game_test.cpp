/*
 * Checks the order of judge's rules with hand-made looks, so no process is started and no time
 * passes.
 */
#include "launcher/game.h"

#include <gtest/gtest.h>

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;

// The first two rows show the watch file winning over exit code 3 and over the time. 0xC0000005 is
// 3221225477; less 4294967296 that gives the signed -1073741819 in the reason.
TEST(Judge, WatchFileFirstThenRunningThenExitCode) {
  const struct {
    WatchLook look;
    std::optional<bool> started;  // none: go on waiting
    std::string reason;
  } cases[] = {
      {{true, 3u, false}, true, "the game said it started"},
      {{true, std::nullopt, true}, true, "the game said it started"},
      {{false, std::nullopt, false}, std::nullopt, ""},
      {{false, std::nullopt, true}, true, "the game still runs after 20000 ms"},
      {{false, 3u, false}, false, "the game ended with code 3 before it said it started"},
      {{false, 0xC0000005u, true}, false, "the game ended with code -1073741819 before it said it started"},
      {{false, 0u, false}, true, "the game ended with code 0"},
  };
  for (const auto& c : cases) {
    const auto verdict = judge(c.look, 20000ms);
    ASSERT_EQ(verdict.has_value(), c.started.has_value()) << c.reason;
    if (!verdict) continue;
    EXPECT_EQ(verdict->started, *c.started);
    EXPECT_EQ(verdict->reason, c.reason);
  }
}

}  // namespace
}  // namespace vn_launcher
