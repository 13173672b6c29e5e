// Removing Varnel in quiet mode, on both systems: the two halves and every
// refusal that leaves the folder as it was.
#include "uninstall_test.h"

#include "lock_holder_process.h"
#include "sys/process_test_game.h"

namespace {

using namespace vn_e2e;
namespace messages = vn_launcher::messages;

// Everything below a folder, as sorted relative paths, to tell that it is
// whole.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    paths.push_back(vn_sys::path_text(fs::relative(entry.path(), folder)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(UninstallTest, QuietUninstallRemovesTheFolderAndNothingElse) {
  add_version("1.0.0", "a");
  const fs::path sibling = folder_.path() / "root-sibling";
  ASSERT_TRUE(vn_sys::create_folders(sibling));
  vn_sys::testing::write_text(sibling / "keep.txt", "sibling");
  vn_sys::testing::write_text(folder_.path() / "settings.txt", "the player's own");

  vn_sys::Process asking = start({os("--uninstall"), os("--quiet"), os("--root"), root_.native()});
  const std::uint32_t asking_pid = asking.id();
  const LaunchResult asked = finish(asking);
  EXPECT_EQ(asked.exit_code, 0u);
  wait_for_copy(asking_pid);

  // The copy printed into the same output, after the asking launcher had
  // ended; it asked nothing.
  EXPECT_EQ(read_text(output_), line(messages::removed()));
  EXPECT_FALSE(is_there(root_));
  EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"output-1.txt", "root-sibling", "settings.txt", "tmp"}))
      << "no root.removing-{pid} stays";
  EXPECT_EQ(read_text(sibling / "keep.txt"), "sibling");
  EXPECT_EQ(read_text(folder_.path() / "settings.txt"), "the player's own");
  // The copy removed itself where the system lets a running program do so;
  // the next start of a launcher removes what stayed.
  const LaunchResult later = run({os("--rollback"), os("--quiet"), os("--root"), (folder_.path() / "later").native()});
  EXPECT_EQ(later.exit_code, 1u) << later.output;
  EXPECT_TRUE(names_in(temp_).empty()) << names_in(temp_)[0];
}

// A script learns how the removal went: the asking launcher ends with the
// copy's exit code. A person's files in the folder stay, and so does the
// folder, which the message names.
TEST_F(UninstallTest, QuietUninstallEndsWithTheResultAndLeavesAPersonsFiles) {
  add_version("1.0.0", "a");
  vn_sys::testing::write_text(root_ / "notes.txt", "the player's own");
  ASSERT_TRUE(vn_sys::create_folders(root_ / "logs"));
  vn_sys::testing::write_text(root_ / "logs" / "diary.txt", "the player's own");
  const LaunchResult removed = run({os("--uninstall"), os("--quiet"), os("--root"), root_.native()});
  EXPECT_EQ(removed.exit_code, 0u);
  EXPECT_EQ(removed.output, line(messages::removed_others_stay(root_)));
  EXPECT_EQ(tree_of(root_), (std::vector<std::string>{"logs", vn_sys::path_text(fs::path("logs") / "diary.txt"),
                                                      "notes.txt"}));

  // The update lock held: the removal fails, and the asking launcher says so.
  add_version("1.0.0", "a");
  vn_sys::Process holder = start_lock_holder(root_);
  vn_sys::test::KillOnExit guard(holder);
  const LaunchResult busy = run({os("--uninstall"), os("--quiet"), os("--root"), root_.native()});
  EXPECT_EQ(busy.exit_code, 5u);
  EXPECT_EQ(busy.output, line(messages::busy()));
}

// A script removes only a folder it named itself, never one the
// environment or the default points to.
TEST_F(UninstallTest, QuietUninstallWithoutRootRemovesNothing) {
  const fs::path default_root = appdata_ / "Varnel";
  const struct {
    const char* what;
    fs::path root;
    std::vector<std::pair<std::string, fs::path>> env;
  } cases[] = {
      {"VARNEL_ROOT", root_, {{"VARNEL_ROOT", root_}}},
      {"LOCALAPPDATA", default_root, {}},
  };
  for (const auto& c : cases) {
    root_ = c.root;
    add_version("1.0.0", "a");
    const auto before = tree_of(root_);
    const LaunchResult result = run({os("--uninstall"), os("--quiet")}, c.env);
    EXPECT_EQ(result.exit_code, 1u) << c.what;
    EXPECT_EQ(result.output, line(messages::rejected("--uninstall --quiet removes only a folder given with --root")))
        << c.what;
    EXPECT_EQ(tree_of(root_), before) << c.what;
  }
  EXPECT_TRUE(names_in(temp_).empty()) << "no copy was made";
}

TEST_F(UninstallTest, NothingToRemoveWhereThereIsNoInstallFolder) {
  const fs::path half = folder_.path() / "half";
  ASSERT_TRUE(vn_sys::create_folders(half));
  vn_sys::testing::write_text(half / "install.json", "{}");
  const fs::path drive_root = folder_.path().root_path();
  const struct {
    const char* what;
    std::vector<vn_sys::OsString> args;
    fs::path shown;
  } cases[] = {
      {"--uninstall, no versions", {os("--uninstall"), os("--quiet"), os("--root"), half.native()}, half},
      {"--remove-folder, no versions", {os("--remove-folder"), half.native(), os("--quiet")}, half},
      {"--remove-folder, a drive's root", {os("--remove-folder"), drive_root.native(), os("--quiet")}, drive_root},
  };
  for (const auto& c : cases) {
    const LaunchResult result = run(c.args);
    EXPECT_EQ(result.exit_code, 1u) << c.what;
    EXPECT_EQ(result.output, line(messages::nothing_to_remove(c.shown))) << c.what;
  }
  EXPECT_EQ(tree_of(half), std::vector<std::string>{"install.json"});
  EXPECT_TRUE(names_in(temp_).empty()) << "no copy was made";
}

// A game still running from the folder holds a file of it: the folder is
// not moved, so it stays whole. Once the game has ended the removal goes
// through, and only after the process it was told to wait for.
TEST_F(UninstallTest, AFileInUseKeepsTheFolderWhole) {
  add_version("1.0.0", "a");
  const auto before = tree_of(root_);
  {
    auto held = vn_sys::File::open(version_dir(root_, "1.0.0-a") / "data" / "level.txt", vn_sys::Access::Read,
                                   vn_sys::Disposition::OpenExisting, vn_sys::ShareRead);
    ASSERT_TRUE(held) << held.error().text();
    const LaunchResult refused = run({os("--remove-folder"), root_.native(), os("--quiet")});
    EXPECT_EQ(refused.exit_code, 5u);
    EXPECT_EQ(refused.output, line(messages::close_to_remove()));
    EXPECT_EQ(tree_of(root_), before);
    EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"output-1.txt", "root", "tmp"}));
  }
  auto game = vn_sys::Process::start(vn_sys::test::game_command({"--exit-after", "1000", "0"}));
  ASSERT_TRUE(game) << game.error().text();
  vn_sys::test::KillOnExit guard(*game);
  const LaunchResult removed =
      run({os("--remove-folder"), root_.native(), os("--after-pid"), os(std::to_string(game->id())), os("--quiet")});
  EXPECT_EQ(removed.exit_code, 0u);
  EXPECT_EQ(removed.output, line(messages::removed()));
  EXPECT_EQ(vn_sys::test::looked(game->try_wait()), std::optional(0u)) << "removed before the game ended";
  EXPECT_FALSE(is_there(root_));
}

TEST_F(UninstallTest, AnUpdateHoldingTheLockRemovesNothing) {
  add_version("1.0.0", "a");
  vn_sys::Process holder = start_lock_holder(root_);
  vn_sys::test::KillOnExit guard(holder);
  const auto before = tree_of(root_);
  const LaunchResult result = run({os("--remove-folder"), root_.native(), os("--quiet")});
  EXPECT_EQ(result.exit_code, 5u);
  EXPECT_EQ(result.output, line(messages::busy()));
  EXPECT_EQ(tree_of(root_), before);
}

}  // namespace
