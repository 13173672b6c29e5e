/*
 * Checks both ways of taking the update lock against a real second process that holds it, and
 * against a folder that does not exist. What counts is the exit code, what the user was told and
 * what went into the log.
 */
#include "launcher/flow/lock_steps.h"

#include <gtest/gtest.h>

#include "launcher/messages.h"
#include "lock_holder_process.h"
#include "recording_ui.h"
#include "sys/file_testing.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

// `context` comes last because members are initialised in the order they are declared, and it is
// built from the ones above it.
struct Fixture {
  vn_sys::testing::TempFolder folder;
  CommandLine command_line;
  Environment environment;
  RecordingUi ui;
  std::atomic<bool> cancel{false};
  FlowContext context{Root{folder.path(), RootSource::Given}, "https://h/", command_line,
                      environment, ui, cancel};
};

TEST(TakeLockNow, EndsTheRoadWhileAnotherLauncherHoldsIt) {
  Fixture f;
  vn_sys::Process holder = start_lock_holder(f.folder.path());
  vn_update::log::Capture capture;
  const auto lock = take_lock_now(f.context);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), ExitCode::Busy);
  ASSERT_EQ(f.ui.told.size(), 1u);
  EXPECT_EQ(f.ui.told[0].text, messages::busy().text);
  EXPECT_EQ(f.ui.told[0].level, MessageLevel::Info);
  EXPECT_TRUE(capture.contains(": exit 5"));
  (void)holder.kill();
  (void)holder.wait();
  // With the holder killed the lock can be had at once, so a dead process does not block the next
  // launcher.
  EXPECT_TRUE(take_lock_now(f.context));
}

TEST(TakeLockNow, UnwritableFolderEndsWithNotWritable) {
  Fixture f;
  // A path whose parents are missing too, so no lock file can be made there.
  f.context.root.path = f.folder.path() / "no" / "such" / "folder";
  const auto lock = take_lock_now(f.context);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), ExitCode::NotWritable);
  ASSERT_EQ(f.ui.told.size(), 1u);
  EXPECT_EQ(f.ui.told[0].text.rfind("Varnel could not write to ", 0), 0u);
}

// Uses the default patience, so this test takes about ten seconds.
TEST(TakeLockWaiting, LogsEachTryThenGoesOnWithoutTheLock) {
  Fixture f;
  vn_sys::Process holder = start_lock_holder(f.folder.path());
  vn_update::log::Capture capture;
  const auto lock = take_lock_waiting(f.context);
  EXPECT_FALSE(lock);
  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  // Stops one short of the end: the last line is the warning that closes the wait.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("INFO waiting for the lock: another update is running (process " +
                                 std::to_string(holder.id()) + ", ",
                             0),
              0u)
        << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("WARN the lock was not had in 10 s (another update is running", 0), 0u)
      << lines.back();
  EXPECT_TRUE(f.ui.told.empty());
  (void)holder.kill();
  (void)holder.wait();
}

}  // namespace
}  // namespace vn_launcher
