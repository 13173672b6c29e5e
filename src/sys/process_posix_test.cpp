#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/handle.h"
#include "sys/process.h"
#include "sys/process_test_game.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using test::game_command;
using test::KillOnExit;

TEST(ProcessPosix, DeathBySignalIs128PlusTheSignal) {
  auto process = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(process) << process.error().text();
  KillOnExit guard(*process);
  ASSERT_TRUE(process->kill());
  EXPECT_EQ(process->wait(), 128u + SIGKILL);
}

// Files unpacked from the website carry no execute bit.
TEST(ProcessPosix, StartsAProgramWithoutExecutePermission) {
  vn_sys::testing::TempFolder folder;
  const auto game = folder.path() / "Varnel.exe";
  ASSERT_TRUE(vn_sys::copy_file(test::fakegame(), game));
  std::filesystem::permissions(game, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  Command command = game_command({"--exit", "4"});
  command.program = game;
  auto process = Process::start(command);
  ASSERT_TRUE(process) << process.error().text();
  EXPECT_EQ(process->wait(), 4u);
}

TEST(ProcessPosix, NoOtherDescriptorReachesTheChild) {
  vn_sys::testing::TempFolder folder;
  // Opened the careless way, without close-on-exec.
  const UniqueFd leaky(::open((folder.path() / "held").c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_TRUE(leaky);
  const auto watch = folder.path() / "started.txt";
  auto process = Process::start(game_command({}).set_env("VARNEL_WATCH", watch.native()));
  ASSERT_TRUE(process) << process.error().text();
  KillOnExit guard(*process);
  ASSERT_TRUE(test::wait_for_file(watch));
  // The child's own files may take the same number: look at what each
  // descriptor leads to.
  const auto times_open = [&](const std::string& process_id) {
    std::error_code ec;
    long count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + process_id + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == folder.path() / "held") ++count;
    }
    return count;
  };
  ASSERT_EQ(times_open("self"), 1);
  EXPECT_EQ(times_open(std::to_string(process->id())), 0);
}

// A child that has ended but was not reaped yet is a zombie: ended for
// anyone waiting by its id.
TEST(ProcessPosix, ZombieCountsAsEnded) {
  auto process = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(process) << process.error().text();
  KillOnExit guard(*process);
  auto other = OtherProcess::open(process->id());
  ASSERT_TRUE(other) << other.error().text();
  ASSERT_TRUE(process->kill());
  EXPECT_EQ(other->wait(test::k_patience), true);
  EXPECT_EQ(process->wait(), 128u + SIGKILL);
}

}  // namespace
}  // namespace vn_sys
