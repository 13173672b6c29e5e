#include <windows.h>

#include <gtest/gtest.h>

#include "sys/process.h"
#include "sys/process_test_game.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using test::game_command;
using test::read_record;
using test::ScopedEnv;

// Windows keeps all 32 bits; a crash shows as its NTSTATUS.
TEST(ProcessWin32, WholeExitCodePassesThrough) {
  for (const std::uint32_t code : {256u, 0xC0000005u, 0xFFFFFFFFu}) {
    auto process = Process::start(game_command({"--exit", std::to_string(code)}));
    ASSERT_TRUE(process) << process.error().text();
    EXPECT_EQ(process->wait(), code);
  }
}

// Variable names are one name whatever their case.
TEST(ProcessWin32, EnvironmentEditsIgnoreCase) {
  vn_sys::testing::TempFolder folder;
  const auto record = folder.path() / "record.json";
  const ScopedEnv gone("VARNEL_TEST_GONE", L"gone");
  const ScopedEnv replaced("VARNEL_TEST_REPLACED", L"old");
  auto command = game_command({"--exit", "0", "--record-var", "VARNEL_TEST_GONE", "--record-var",
                               "VARNEL_TEST_REPLACED"});
  command.arg("--record").os_arg(record.native());
  command.remove_env("varnel_test_gone").set_env("Varnel_Test_Replaced", L"new");
  auto process = Process::start(command);
  ASSERT_TRUE(process) << process.error().text();
  ASSERT_EQ(process->wait(), 0u);
  const auto env = read_record(record)["env"];
  EXPECT_TRUE(env["VARNEL_TEST_GONE"].is_null());
  EXPECT_EQ(env["VARNEL_TEST_REPLACED"], "new");
}

}  // namespace
}  // namespace vn_sys

namespace vn_sys {
namespace {

using testing::path_of_length;

// Process creation takes no \\?\ form: a deep program or working folder is
// refused with a clear error instead of a misleading "not found".
TEST(ProcessWin32, PathsTooLongToStartFrom) {
  vn_sys::testing::TempFolder folder;
  const struct {
    std::size_t program, working_folder;
    bool fits;
  } cases[] = {
      {259, 0, true}, {260, 0, false}, {100, 258, true}, {100, 259, false}, {300, 300, false},
  };
  for (const auto& c : cases) {
    Command command;
    command.program = path_of_length(folder.path(), c.program);
    if (c.working_folder != 0) {
      command.working_folder = path_of_length(folder.path(), c.working_folder);
    }
    const auto checked = check_start_paths(command);
    EXPECT_EQ(checked.has_value(), c.fits) << c.program << " " << c.working_folder;
    if (!checked) {
      EXPECT_EQ(checked.error().code(), static_cast<std::uint32_t>(ERROR_FILENAME_EXCED_RANGE));
    }
  }
  // The real start gives the same error for a real program.
  const fs::path deep = path_of_length(folder.path(), 270);
  ASSERT_TRUE(create_folders(deep));
  ASSERT_TRUE(vn_sys::copy_file(fs::path(VARNEL_FAKEGAME), deep / "Game.exe"));
  auto command = game_command({"--exit", "0"});
  command.program = deep / "Game.exe";
  const auto started = Process::start(command);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code(), static_cast<std::uint32_t>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
}  // namespace vn_sys
