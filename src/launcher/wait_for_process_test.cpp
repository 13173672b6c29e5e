/*
 * Runs a real child process against wait_for_process, checking each way the wait can finish:
 * limit, cancel flag, end of the process.
 */
#include "launcher/wait_for_process.h"

#include <gtest/gtest.h>

#include <thread>

#include "sys/process_test_game.h"

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using vn_sys::test::game_command;

TEST(WaitForProcess, EndsWithTheProcessTheLimitOrTheCancelFlag) {
  auto game = vn_sys::Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(game) << game.error().text();
  // Keeps a failed assertion from leaving the child running.
  vn_sys::test::KillOnExit guard(*game);
  std::atomic<bool> cancel{false};

  auto start = steady_clock::now();
  EXPECT_FALSE(wait_for_process(game->id(), 300ms, cancel));
  EXPECT_GE(steady_clock::now() - start, 300ms);

  // Set before the call, so the wait returns false at its first check while the game still runs.
  cancel = true;
  start = steady_clock::now();
  EXPECT_FALSE(wait_for_process(game->id(), vn_sys::test::k_patience, cancel));
  EXPECT_LT(steady_clock::now() - start, 10s);
  cancel = false;

  // Ended while waited for: seen within a slice.
  std::thread killer([&] {
    // Gives the main thread time to be inside its wait when the game is killed.
    std::this_thread::sleep_for(200ms);
    (void)game->kill();
    (void)game->wait();
  });
  EXPECT_TRUE(wait_for_process(game->id(), vn_sys::test::k_patience, cancel));
  killer.join();
  // Gone for good, and no process at all: both count as ended.
  EXPECT_TRUE(wait_for_process(game->id(), 0ms, cancel));
  EXPECT_TRUE(wait_for_process(0, 0ms, cancel));
}

}  // namespace
}  // namespace vn_launcher
