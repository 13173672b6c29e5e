// This system has neither a Start menu nor Apps & features: the step says so
// in the log and records nothing.
#include <gtest/gtest.h>

#include "launcher/flow/folder_steps.h"
#include "recording_ui.h"
#include "sys/env.h"
#include "sys/file_testing.h"
#include "update/log.h"
#include "update/stage_testing.h"

namespace vn_launcher {
namespace {

// The default root and a command line without --quiet get past the early return, so both the
// shortcuts and the entry are really tried and fail.
TEST(ShortcutsAndRegistration, WithoutAShellLogsWhatCouldNotBeMade) {
  vn_sys::testing::TempFolder folder;
  CommandLine command_line;
  Environment environment;
  RecordingUi ui;
  std::atomic<bool> cancel{false};
  FlowContext context{Root{folder.path(), RootSource::Default}, "https://h/", command_line, environment, ui, cancel};
  // A current version is needed, because without one the registration is skipped and its warning
  // would be missing.
  vn_update::testing::set_state(folder.path(), vn_update::InstallState{.current = "1.0.1-a"});

  vn_update::log::Capture capture;
  shortcuts_and_registration(context);
  const std::string pid = std::to_string(vn_sys::current_process_id());
  // The list is compared whole and in order. The release comes last because the lock is held until
  // the step returns, after install.json is written.
  const std::vector<std::string> expected{
      "INFO update.lock taken by process " + pid,
      "WARN the Start menu and the Desktop are unknown: not available on this system",
      "WARN the Apps & features entry could not be written: "
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel could not be made: "
      "not available on this system",
      "INFO update.lock released by process " + pid};
  EXPECT_EQ(capture.lines(), expected);
  // Read back from the folder, so this checks what was recorded on disk.
  const auto state = vn_update::read_install_state(folder.path());
  EXPECT_FALSE(state.shortcuts);
  EXPECT_FALSE(state.registered);
  EXPECT_TRUE(ui.told.empty());
}

}  // namespace
}  // namespace vn_launcher
