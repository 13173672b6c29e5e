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

// Windows hands a real handle over; only a handle on the process named is
// taken, and a value that is not one is left alone for its owner.
TEST(ProcessWin32, AdoptTakesOnlyAHandleOnTheProcessNamed) {
  auto game = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(game) << game.error().text();
  test::KillOnExit guard(*game);
  auto other = OtherProcess::open(game->id());
  ASSERT_TRUE(other) << other.error().text();
  const auto hand_over = ProcessHandOver::of(*other);
  ASSERT_TRUE(hand_over) << hand_over.error().text();
  ASSERT_TRUE(hand_over->value());
  const std::uint32_t value = *hand_over->value();
  const struct {
    std::uint32_t value;
    std::uint32_t id;
    const char* what;
  } refused[] = {
      {value, current_process_id(), "a handle on another process"},
      {value, 0xFFFFFFFFu, "no process has that id"},
      {0x7FFFFFF0u, game->id(), "no handle at all"},
      {HandleToULong(GetCurrentProcess()), current_process_id(), "the pseudo-handle is nobody's to take"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(OtherProcess::adopt(r.value, r.id)) << r.what;
    EXPECT_EQ(GetProcessId(ULongToHandle(value)), game->id()) << r.what << ": the value stays open";
  }
  // A duplicate of its own is taken, and waits for the game.
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ULongToHandle(value), GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  auto adopted = OtherProcess::adopt(HandleToULong(copy), game->id());
  ASSERT_TRUE(adopted) << adopted.error().text();
  EXPECT_EQ(adopted->wait(std::chrono::milliseconds(0)), false);
  ASSERT_TRUE(game->kill());
  EXPECT_EQ(adopted->wait(test::k_patience), true);
}

}  // namespace
}  // namespace vn_sys
