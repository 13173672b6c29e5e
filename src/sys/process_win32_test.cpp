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
