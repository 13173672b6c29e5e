#include <gtest/gtest.h>
#include <signal.h>

#include "sys/interrupt.h"

namespace vn_sys {
namespace {

// Ctrl+C in quiet mode must stop the work at its next checkpoint, not end
// the process.
TEST(ConsoleEvents, InterruptSetsTheFlagAndTheProcessGoesOn) {
  static std::atomic<bool> flag{false};
  set_flag_on_console_events(flag);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(flag.load());
  flag = false;
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(flag.load());
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace vn_sys
