// Windows starts no program from paths that only the file functions' long
// form can reach.
#include "start_test.h"

namespace {

using namespace vn_e2e;

using vn_sys::testing::path_of_length;

// Its versions can be staged, but their games cannot be started: that is
// the folder's fault, so nothing is rolled back.
TEST_F(StartTest, RootTooDeepForItsGameRollsNothingBack) {
  root_ = path_of_length(folder_.path(), 240, 'r');
  add_version("1.0.1", "a");
  ASSERT_TRUE(confirm_start(root_));
  add_version("1.0.2", "b");
  const LaunchResult run = launch({});
  EXPECT_EQ(run.exit_code, 7u) << run.log;
  EXPECT_NE(run.log.find("Game.exe cannot be started from "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("rolled back"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.2-b");
  EXPECT_EQ(state().pending_check, "1.0.2-b");
}

// No game at all could start from below this one: it is refused before
// anything is made in it.
TEST_F(StartTest, RootTooDeepForAnyGameIsRefusedUpFront) {
  root_ = path_of_length(folder_.path(), 250, 'r');
  const LaunchResult run = launch({});
  EXPECT_EQ(run.exit_code, 7u) << run.log;
  EXPECT_FALSE(is_there(root_));
}

}  // namespace
