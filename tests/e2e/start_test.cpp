// The real launcher, in quiet mode, starting install folders made with the
// engine's own staging, with the stand-in game as the game.
#include "start_test.h"

#include <regex>

namespace {

using namespace vn_e2e;

// add_version leaves 1.0.1-a current with its start still unproven. The run must settle that by
// the game's own sign, so the log has to give that reason and not the game's end or the length of
// the watch.
TEST_F(StartTest, GameThatSaysItStartedClearsThePendingCheck) {
  add_version("1.0.1", "a");
  const LaunchResult run = launch({"--game-args", "--watch-after 200 --run-for 800"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_NE(run.log.find("INFO  1.0.1-a started well: the game said it started"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("INFO  the game ended: exit code: 0"), std::string::npos) << run.log;
  EXPECT_EQ(state().pending_check, std::nullopt);
  EXPECT_EQ(state().current, "1.0.1-a");
}

// Two ways to pass without the game's sign, since both cases give --no-watch. In the first the
// game ends with code 0 well inside the 20000 ms watch; in the second a game told to run for 2000
// ms outlasts a watch of 300 ms.
TEST_F(StartTest, VerdictsOfAWatchedFirstStart) {
  const struct {
    std::string game_args, watch_ms, expected;
  } cases[] = {
      {"--no-watch --exit 0", "20000", "started well: the game ended with code 0"},
      {"--no-watch --run-for 2000", "300", "started well: the game still runs after 300 ms"},
  };
  for (const auto& c : cases) {
    vn_sys::testing::TempFolder folder;
    // A fresh root for each case, so that every launch meets an unproven first install and not the
    // state the case before left.
    root_ = folder.path() / "root";
    add_version("1.0.1", "a");
    const LaunchResult run = launch({"--game-args", c.game_args}, {{"VARNEL_WATCH_MS", c.watch_ms}});
    EXPECT_EQ(run.exit_code, 0u) << run.log;
    EXPECT_NE(run.log.find(c.expected), std::string::npos) << run.log;
    EXPECT_EQ(state().pending_check, std::nullopt);
  }
}

TEST_F(StartTest, NewVersionThatFailsIsRolledBackWithItsLogKept) {
  add_version("1.0.1", "a");
  // Settles the check of 1.0.1-a without running a game. That leaves 1.0.2-b as the version on
  // trial and 1.0.1-a as the one to go back to.
  ASSERT_TRUE(confirm_start(root_));
  add_version("1.0.2", "b");
  const LaunchResult run = launch({"--game-args", "--no-watch --exit 3"});
  // After a rollback the launcher ends with the game's own code, 3; with no version to go back to
  // it ends with 4, as the next test shows.
  EXPECT_EQ(run.exit_code, 3u) << run.log;
  EXPECT_NE(run.log.find("ERROR 1.0.2-b did not start: the game ended with code 3 before it said it started"),
            std::string::npos) << run.log;
  // Keep this check: the search for "starting " further down begins where "rolled back" is found.
  // Without that text it would begin at npos, find nothing and pass.
  EXPECT_NE(run.log.find("INFO  rolled back: 1.0.1-a is current again"), std::string::npos);
  EXPECT_TRUE(is_there(logs_dir(root_) / "Varnel-1.0.2-b.log"));
  // Quiet mode does not start the version it went back to.
  EXPECT_EQ(run.log.find("starting ", run.log.find("rolled back")), std::string::npos) << run.log;
  // The failed version becomes `previous`, which is what the --rollback below makes current again.
  const InstallState after = state();
  EXPECT_EQ(after.current, "1.0.1-a");
  EXPECT_EQ(after.previous, "1.0.2-b");
  EXPECT_EQ(after.pending_check, std::nullopt);
  EXPECT_EQ(after.failed_start, "1.0.2-b");

  // --rollback after that brings back the version that failed, with a
  // warning in the log.
  const LaunchResult back = launch({"--rollback"});
  EXPECT_EQ(back.exit_code, 0u) << back.log;
  EXPECT_NE(back.log.find("WARN  1.0.2-b did not start when it was new and was rolled back: it is made "
                          "current again on request"),
            std::string::npos)
      << back.log;
  EXPECT_EQ(state().current, "1.0.2-b");
}

TEST_F(StartTest, FirstInstallThatFailsKeepsItsPendingCheck) {
  add_version("1.0.1", "a");
  const LaunchResult run = launch({"--game-args", "--no-watch --exit 3"});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.log.find("ERROR no version before 1.0.1-a to go back to"), std::string::npos) << run.log;
  // The check stays pending because nothing replaced the version: it is still current and still
  // unproven.
  EXPECT_EQ(state().pending_check, "1.0.1-a");
}

TEST_F(StartTest, StaleWatchFileCannotPassAGameThatNeverStarts) {
  add_version("1.0.1", "a");
  // Lies where an earlier run's sign for this same version would be. If the launcher took it for
  // this run's, the game's exit with code 5 would count as a good start.
  write_file(logs_dir(root_) / "started-1.0.1-a.txt", "from an earlier run");
  const LaunchResult run = launch({"--game-args", "--no-watch --exit 5"});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.log.find("did not start: the game ended with code 5"), std::string::npos) << run.log;
}

TEST_F(StartTest, GameGetsItsArgumentsInOrderAndNoStrayWatchVariable) {
  add_version("1.0.1", "a");
  // With the check settled there is no start to watch, so the game must see no VARNEL_WATCH at
  // all, not even the one set for the launcher below.
  ASSERT_TRUE(confirm_start(root_));
  // The base of the command line wins over the environment's: the game
  // learns the one this run used.
  const std::string base = "http://127.0.0.1:1/other/";
  const LaunchResult run = launch({"--base", base, "--game-args",
                                   "-x 1 --exit 0 --record " + vn_sys::path_text(record_), "--", "-y"},
                                  {{"VARNEL_WATCH", "/nowhere/started.txt"}});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  const auto seen = record();
  // record() gives a discarded value instead of throwing when the text is not JSON. Stopping here
  // keeps the lookups below from indexing something that is no object.
  ASSERT_TRUE(seen.is_object()) << read_text(record_);
  // The --game-args text arrives split at its spaces, followed by what stood after "--"; the
  // launcher's own options are not passed on.
  EXPECT_EQ(seen["args"], nlohmann::json({"-x", "1", "--exit", "0", "--record", vn_sys::path_text(record_), "-y"}));
  EXPECT_TRUE(seen["env"]["VARNEL_WATCH"].is_null());
  EXPECT_EQ(seen["env"]["VARNEL_ROOT"], vn_sys::path_text(root_));
  EXPECT_EQ(seen["env"]["VARNEL_LAUNCHER"], vn_sys::path_text(root_ / "Varnel.exe"));
  EXPECT_EQ(seen["env"]["VARNEL_BASE"], base);
  EXPECT_EQ(seen["base"], base);
  EXPECT_EQ(seen["cwd"], vn_sys::path_text(version_dir(root_, "1.0.1-a")));
}

TEST_F(StartTest, GameThatCannotBeStartedEndsWithFilesNotRight) {
  // The manifest is made from these same bytes, so staging accepts the file and the failure comes
  // at the start of the game.
  add_version("1.0.1", "a", "MZ but not a program");
  ASSERT_TRUE(confirm_start(root_));
  const LaunchResult run = launch({});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.log.find(" could not be started: "), std::string::npos) << run.log;
}

TEST_F(StartTest, RollbackOnRequestSwapsBackAndForth) {
  add_version("1.0.1", "a");
  ASSERT_TRUE(confirm_start(root_));
  EXPECT_EQ(launch({"--rollback"}).exit_code, 1u) << "nothing to go back to yet";
  add_version("1.0.2", "b");
  ASSERT_TRUE(confirm_start(root_));
  LaunchResult run = launch({"--rollback"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_NE(run.log.find("INFO  rolled back on request: 1.0.1-a is current"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.1-a");
  run = launch({"--rollback"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_EQ(state().current, "1.0.2-b");
  // Each rollback swaps the two names, so the second one restores the state from before the first.
  EXPECT_EQ(state().previous, "1.0.1-a");
}

TEST_F(StartTest, RunsThatOpenTheLogEndItWithTheExitCode) {
  const LaunchResult run = launch({});  // nothing installed, and the website refuses
  EXPECT_EQ(run.exit_code, 2u);
  // " exit 2\n" is 8 characters long. On a shorter log the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(run.log.size(), 8u);
  EXPECT_EQ(run.log.substr(run.log.size() - 8), " exit 2\n") << run.log;
  EXPECT_NE(run.log.find("INFO  install.json: current none, previous none, pending check none, base none"),
            std::string::npos) << run.log;
  // The first line says when the run started, in local time with its
  // offset, and which process wrote it.
  const std::string first = run.log.substr(0, run.log.find('\n'));
  // regex_match must cover the whole line. The time has to be below one second, and the process
  // number cannot start with 0.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\[ +0\.\d{3}s\] INFO  Varnel launcher \S+ \(.+\), )"
                                                 R"(process [1-9]\d*, started \d{4}-\d\d-\d\d )"
                                                 R"(\d\d:\d\d:\d\d [+-]\d\d:\d\d, arguments \[.*\])")))
      << first;
}

TEST_F(StartTest, RunsThatEndBeforeTheLogLeaveNoFolder) {
  // A plain file in the place of a parent folder: no root can be made below it, which the last
  // case expects to end with code 7.
  write_file(folder_.path() / "a-file", "not a folder");
  const struct {
    fs::path root;
    std::vector<std::string> args;
    std::uint32_t code;
  } cases[] = {
      {root_, {"--version"}, 0},
      {root_, {"--bogus"}, 1},
      {root_, {"--base", "http://example.com/"}, 1},
      {folder_.path() / "a-file" / "root", {}, 7},
  };
  for (const auto& c : cases) {
    // The fixture's launch and finish work on root_. The table holds copies of the paths, so
    // changing root_ here does not alter later cases.
    root_ = c.root;
    const LaunchResult run = launch(c.args);
    EXPECT_EQ(run.exit_code, c.code) << c.args.size();
    if (c.code == 1 && !c.args.empty() && c.args[0] == "--base") {
      // The base is checked after the log is open: its error is logged.
      EXPECT_NE(run.log.find("WARN  plain http only on this PC"), std::string::npos) << run.log;
      (void)vn_sys::remove_tree(root_);
    } else {
      EXPECT_FALSE(is_there(root_)) << vn_sys::path_text(root_);
    }
  }
}

}  // namespace
