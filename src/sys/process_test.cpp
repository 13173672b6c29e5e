/*
 * Checks process handling with real child programs: a test builds a Command, hands it to
 * Process::start, and judges the result by the exit code, the JSON record the child wrote or a
 * file that appears. A record is read only after the child has been waited for, except where the
 * child's own child writes it and the test must poll. Children that run until killed get a
 * KillOnExit guard right after the start, so that a failed ASSERT cannot leave them behind.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "sys/process_test_game.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using test::game_command;
using test::KillOnExit;
using test::read_record;
using test::ScopedEnv;
using namespace std::chrono_literals;

std::string utf8(const std::filesystem::path& path) { return path_text(path); }

TEST(Process, ExitCodePassesThrough) {
  // 255 is the largest code a POSIX exit status carries through, so these values hold on every
  // system.
  for (const std::uint32_t code : {0u, 1u, 3u, 77u, 255u}) {
    auto command = game_command({"--exit", std::to_string(code)});
    // Either way of handling the output and the window flag starts alike.
    command.output = code % 2 ? ChildOutput::Discard : ChildOutput::Inherit;
    // Only 0 is even here: that run alone inherits the output and asks for no window, while 1, 3,
    // 77 and 255 discard the output and leave the flag off.
    command.no_window = code % 2 == 0;
    auto process = Process::start(command);
    ASSERT_TRUE(process) << process.error().text();
    EXPECT_NE(process->id(), 0u);
    const auto ended = process->wait();
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(*ended, code);
    // Asking again after the end gives the same code.
    EXPECT_EQ(test::looked(process->try_wait()), std::optional(code));
  }
}

TEST(Process, ArgumentsArriveExactly) {
  vn_sys::testing::TempFolder folder;
  const auto record = folder.path() / "record.json";
  // On Windows these go through quote_argument. The one ending in a single backslash after "with
  // space" is sent with that backslash doubled, or it would escape the closing quote; "trailing"
  // with its backslash has no space and is sent as it stands.
  const std::vector<std::string> tricky = {
      "plain", "", "two words", "tab\there", "say \"hi\"", "\"", "C:\\a\\b",
      "trailing\\", "with space\\", "with space\\\\", "back\\\"quote", "\\\\\"",
      "\\\\server\\share", " ", "Gr\u00fc\u00dfe \u2713", "--not-for-the-game", "-x",
  };
  auto command = game_command({"--exit", "0"});
  command.arg("--record").os_arg(record.native());
  for (const auto& arg : tricky) command.arg(arg);
  auto process = Process::start(command);
  ASSERT_TRUE(process) << process.error().text();
  ASSERT_EQ(process->wait(), 0u);

  // The game records its steering arguments too, so they come first in the expected list.
  std::vector<std::string> expected = {"--exit", "0", "--record", utf8(record)};
  expected.insert(expected.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(read_record(record)["args"].get<std::vector<std::string>>(), expected);
}

TEST(Process, EnvironmentEditsApplyToTheInheritedOne) {
  vn_sys::testing::TempFolder folder;
  const auto record = folder.path() / "record.json";
  // These change the test's own environment, which the child inherits, so they must be set before
  // the start; the destructors put the old values back.
  const ScopedEnv kept("VARNEL_TEST_KEPT", from_utf8("kept"));
  const ScopedEnv gone("VARNEL_TEST_GONE", from_utf8("gone"));
  const ScopedEnv replaced("VARNEL_TEST_REPLACED", from_utf8("old"));
  // A watch file named in this environment must not reach a game that is
  // told otherwise.
  const ScopedEnv watch("VARNEL_WATCH", (folder.path() / "started.txt").native());

  auto command = game_command({"--exit", "0", "--record-var", "VARNEL_TEST_KEPT", "--record-var",
                               "VARNEL_TEST_GONE", "--record-var", "VARNEL_TEST_REPLACED",
                               "--record-var", "VARNEL_TEST_NEW", "--record-var",
                               "VARNEL_TEST_EMPTY"});
  command.arg("--record").os_arg(record.native());
  // Edits apply in order and the last one for a name wins. On Windows each edit erases the entries
  // of its name before adding its own, so "old" gives way to "first" and that to the last value.
  command.remove_env("VARNEL_WATCH")
      .remove_env("VARNEL_TEST_GONE")
      .set_env("VARNEL_TEST_REPLACED", from_utf8("first"))
      .set_env("VARNEL_TEST_REPLACED", from_utf8("new \u00e9 value"))
      .set_env("VARNEL_TEST_NEW", from_utf8("a=b"))
      .set_env("VARNEL_TEST_EMPTY", OsString())
      .set_env("VARNEL_ROOT", folder.path().native());
  auto process = Process::start(command);
  ASSERT_TRUE(process) << process.error().text();
  ASSERT_EQ(process->wait(), 0u);

  const auto env = read_record(record)["env"];
  EXPECT_EQ(env["VARNEL_TEST_KEPT"], "kept");
  EXPECT_TRUE(env["VARNEL_TEST_GONE"].is_null());
  EXPECT_EQ(env["VARNEL_TEST_REPLACED"], "new \u00e9 value");
  EXPECT_EQ(env["VARNEL_TEST_NEW"], "a=b");
  // A variable set to nothing still exists: it reads back as empty text, whereas the removed one
  // above reads back as null.
  EXPECT_EQ(env["VARNEL_TEST_EMPTY"], "");
  EXPECT_TRUE(env["VARNEL_WATCH"].is_null());
  EXPECT_EQ(env["VARNEL_ROOT"], utf8(folder.path()));
  EXPECT_FALSE(file_info(folder.path() / "started.txt"));
  // The game keeps its own log under VARNEL_ROOT.
  EXPECT_TRUE(file_info(folder.path() / "logs" / "Varnel.log"));
}

TEST(Process, RefusesWhatCannotBeHandedOver) {
  // A zero character would cut a string short where the system reads it. A name with "=" would
  // change its meaning: "A=B" set to "x" makes the entry "A=B=x", which reads back as A with the
  // value "B=x".
  const Command bad[] = {
      game_command({"--exit", "0"}).os_arg(OsString(1, OsChar{0})),
      game_command({"--exit", "0"}).set_env("A=B", from_utf8("x")),
      game_command({"--exit", "0"}).set_env("", from_utf8("x")),
      game_command({"--exit", "0"}).set_env("VARNEL_TEST_ZERO", OsString(1, OsChar{0})),
  };
  for (const auto& command : bad) EXPECT_FALSE(Process::start(command));
}

TEST(Process, WorkingFolderIsGivenOrInherited) {
  vn_sys::testing::TempFolder folder;
  const auto work = folder.path() / "work folder";
  ASSERT_TRUE(create_folders(work));
  for (const bool given : {true, false}) {
    const auto record = folder.path() / "record.json";
    auto command = game_command({"--exit", "0"});
    command.arg("--record").os_arg(record.native());
    if (given) command.working_folder = work;
    auto process = Process::start(command);
    ASSERT_TRUE(process) << process.error().text();
    ASSERT_EQ(process->wait(), 0u);
    const std::filesystem::path cwd(from_utf8(read_record(record)["cwd"].get<std::string>()));
    // Compares the folders themselves rather than their spelling, as one folder can be reached by
    // several paths.
    EXPECT_TRUE(std::filesystem::equivalent(cwd, given ? work : std::filesystem::current_path()))
        << utf8(cwd);
  }
}

TEST(Process, RunningUntilKilled) {
  auto process = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(process) << process.error().text();
  // Declared after the process it refers to, so it is destroyed first, while that process is still
  // there to be killed.
  KillOnExit guard(*process);
  EXPECT_EQ(test::looked(process->try_wait()), std::nullopt);
  EXPECT_EQ(test::looked(process->wait(1ms)), std::nullopt);
  ASSERT_TRUE(process->kill());
  const auto code = process->wait();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_NE(*code, 0u);
  // Killing what has ended is no error.
  EXPECT_TRUE(process->kill());
}

TEST(Process, WaitWithTimeLimitSeesTheEnd) {
  auto process = Process::start(game_command({"--exit-after", "50", "9"}));
  ASSERT_TRUE(process) << process.error().text();
  KillOnExit guard(*process);
  EXPECT_EQ(test::looked(process->wait(test::k_patience)), std::optional(9u));
}

TEST(Process, MissingProgramIsNotFound) {
  vn_sys::testing::TempFolder folder;
  // Windows has separate error codes for a missing file and a missing folder on the way to it;
  // both must count as not found.
  for (const auto& program : {folder.path() / "no-such-game.exe",
                              folder.path() / "no-such-folder" / "game.exe"}) {
    Command command;
    command.program = program;
    const auto process = Process::start(command);
    ASSERT_FALSE(process);
    EXPECT_TRUE(process.error().is_not_found()) << process.error().text();
  }
}

TEST(Process, EmptyOwnerRefusesEverything) {
  Process empty;
  EXPECT_FALSE(empty.is_open());
  EXPECT_FALSE(empty.try_wait());
  EXPECT_FALSE(empty.wait());
  EXPECT_FALSE(empty.kill());
  auto started = Process::start(game_command({"--exit", "5"}));
  ASSERT_TRUE(started) << started.error().text();
  // The move takes the id and the handle along, leaving the source empty; the new owner can still
  // collect the code 5.
  Process moved = std::move(*started);
  EXPECT_FALSE(started->is_open());
  EXPECT_EQ(moved.wait(), 5u);
}

TEST(OtherProcess, WaitsForAProcessItDidNotStart) {
  auto process = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(process) << process.error().text();
  KillOnExit guard(*process);
  auto other = OtherProcess::open(process->id());
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(other->id(), process->id());
  // False means still running. A failed wait holds an error instead and equals neither true nor
  // false, so it fails the test as well.
  EXPECT_EQ(other->wait(0ms), false);
  ASSERT_TRUE(process->kill());
  // On POSIX an ended child keeps its id until its parent has waited for it, so the owner collects
  // it before the other side looks for the end.
  ASSERT_TRUE(process->wait());
  EXPECT_EQ(other->wait(test::k_patience), true);
}

TEST(OtherProcess, NoSuchProcessDoesNotOpen) {
  // Neither may address a group of processes.
  for (const std::uint32_t id : {0u, std::numeric_limits<std::uint32_t>::max()}) {
    // POSIX kill takes 0 as the caller's own process group, and 4294967295 as a signed 32-bit id
    // is -1, which means every process the caller may signal.
    EXPECT_FALSE(OtherProcess::open(id)) << id;
  }
}

// A program handed a handle on a process waits for that very process, not
// for its id, which Windows soon gives to another; POSIX hands nothing over
// and the program waits by id.
TEST(ProcessHandOver, TheProgramWaitsForTheProcessItWasHanded) {
  auto game = Process::start(game_command({"--no-watch"}));
  ASSERT_TRUE(game) << game.error().text();
  KillOnExit guard(*game);
  auto other = OtherProcess::open(game->id());
  ASSERT_TRUE(other) << other.error().text();
  auto hand_over = ProcessHandOver::of(*other);
  ASSERT_TRUE(hand_over) << hand_over.error().text();
  // Holds a value on Windows and none on POSIX; it decides both the arguments below and the answer
  // expected from the waiter.
  const bool handed = hand_over->value().has_value();

  vn_sys::testing::TempFolder folder;
  Command waiter;
  waiter.program = VARNEL_FAKE_LAUNCHER;
  waiter.arg("--root").os_arg(folder.path().native()).arg("--after-pid").arg(std::to_string(game->id()));
  // An inherited handle has the same number in the child, so the number can be passed as text.
  if (handed) waiter.arg("--after-handle").arg(std::to_string(*hand_over->value()));
  waiter.arg("--wait");
  // Puts the handle on the child's inherit list; without this the number passed above would name
  // nothing there. The pointed-to object must live until the start has returned.
  waiter.hand_over = &*hand_over;
  auto started = Process::start(waiter);
  ASSERT_TRUE(started) << started.error().text();
  KillOnExit waiter_guard(*started);
  hand_over = ProcessHandOver();  // the child holds its own from here on

  std::string how;
  const auto until = std::chrono::steady_clock::now() + test::k_patience;
  while (how.empty() && std::chrono::steady_clock::now() < until) {
    // A file that is missing or not yet readable counts as empty, so the loop tries again until
    // the deadline; after that the comparison below fails with an empty text.
    how = read_file(folder.path() / "waited.txt").value_or("");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(how, handed ? "handle\n" : "id\n");
  EXPECT_EQ(test::looked(started->wait(300ms)), std::nullopt) << "it waits while the process runs";
  ASSERT_TRUE(game->kill());
  EXPECT_EQ(started->wait(), 0u);
}

// The stand-in game itself: the start signal and the update call.
TEST(Fakegame, CreatesTheWatchFileOnlyWhenItComesUp) {
  vn_sys::testing::TempFolder folder;
  const auto watch = folder.path() / "started-1.0.14-abc.txt";
  auto up = Process::start(
      game_command({"--watch-after", "20"}).set_env("VARNEL_WATCH", watch.native()));
  ASSERT_TRUE(up) << up.error().text();
  KillOnExit guard(*up);
  EXPECT_TRUE(test::wait_for_file(watch));
  EXPECT_EQ(test::looked(up->try_wait()), std::nullopt);  // still runs after saying so
  // Removed so that a file found at the end could only come from the second game.
  ASSERT_TRUE(remove_file(watch));

  auto crashing = Process::start(
      game_command({"--exit", "3"}).set_env("VARNEL_WATCH", watch.native()));
  ASSERT_TRUE(crashing);
  EXPECT_EQ(crashing->wait(), 3u);
  EXPECT_FALSE(file_info(watch));
}

TEST(Fakegame, AsksTheLauncherForAnUpdateAndEnds) {
  vn_sys::testing::TempFolder folder;
  const auto record = folder.path() / "launcher-record.json";
  // The stand-in plays the launcher too: it records what it was given.
  auto command = game_command({"--ask-update", "1.0.15", "--ask-arg", "--exit", "--ask-arg", "0",
                               "--ask-arg", "--record"});
  // Each --ask-arg passes the one argument after it on to the launcher, so the four of them arrive
  // as --exit, 0, --record and the path.
  command.arg("--ask-arg").os_arg(record.native());
  command.set_env("VARNEL_LAUNCHER", test::fakegame().native());
  auto game = Process::start(command);
  ASSERT_TRUE(game) << game.error().text();
  const auto game_id = game->id();
  EXPECT_EQ(game->wait(), 0u);
  // The launcher is the game's child, not this test's, and may outlive the game; there is no
  // Process to wait on, so the test polls for its record.
  ASSERT_TRUE(test::wait_for_file(record));
  EXPECT_EQ(read_record(record)["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"--update", "--after-pid", std::to_string(game_id), "--expect",
                                      "1.0.15", "--exit", "0", "--record", utf8(record)}));
}

}  // namespace
}  // namespace vn_sys
