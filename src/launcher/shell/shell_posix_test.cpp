// On systems without a Windows shell the integration steps fail softly:
// logged, never thrown, nothing written.
#include <gtest/gtest.h>

#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "sys/file_testing.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::TempFolder;

TEST(ShellPosix, MakeShortcutsLogsThatTheFoldersAreUnknownAndMakesNothing) {
  const TempFolder root;
  // The folder lookup fails before made_before is looked at, so a first run and a later one must
  // give the same result.
  for (const bool made_before : {false, true}) {
    // Made anew in each pass, so the comparison sees one pass's single warning and not those of
    // both.
    const vn_update::log::Capture log;
    EXPECT_FALSE(make_shortcuts(root.path(), made_before));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "WARN the Start menu and the Desktop are unknown: not available on "
                               "this system"});
  }
  EXPECT_EQ(vn_sys::list_folder(root.path())->size(), 0u);
}

// Both folders are the same one, so the unreadable link is met twice. A failed read_shortcut ends
// that turn before the target is compared or anything is deleted, which is why the log stays empty
// as well.
TEST(ShellPosix, RemoveShortcutsOfLeavesFilesItCannotRead) {
  const TempFolder folder;
  vn_sys::testing::write_text(folder / "Varnel.lnk", "not a link");
  const vn_update::log::Capture log;
  EXPECT_EQ(remove_shortcuts_of({folder.path(), folder.path()}, folder.path()), 0);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(fs::exists(folder / "Varnel.lnk"));
}

TEST(ShellPosix, TheEntryCannotBeWrittenOrRead) {
  const TempFolder root;
  EXPECT_EQ(write_entry(root.path(), "1.0.14", 1).error(),
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel could not be "
            "made: not available on this system");
  EXPECT_EQ(remove_entry_if_ours(root.path()).error(),
            "InstallLocation could not be read: not available on this system");
}

// The only real file holds 1 byte. Following either link would add the 5000 bytes that lie outside
// the folder, so a total of exactly 1 rules out both.
TEST(ShellPosix, FolderSizeFollowsNoLinks) {
  const TempFolder folder;
  const TempFolder elsewhere;
  vn_sys::testing::write_text(elsewhere / "big", std::string(5000, 'x'));
  vn_sys::testing::write_text(folder / "one", "1");
  fs::create_directory_symlink(elsewhere.path(), folder / "folder-link");
  fs::create_symlink(elsewhere / "big", folder / "file-link");
  EXPECT_EQ(folder_size(folder.path()), 1u);
}

}  // namespace
}  // namespace vn_launcher
