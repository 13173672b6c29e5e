/*
 * Runs make_shortcuts and remove_shortcuts_of against the shell of a Wine prefix and checks both
 * the links on disk and the log lines. The fixture enters the prefix, works out the two link paths
 * and clears them before a test body runs, then clears them again afterwards. The two places
 * belong to the whole prefix, so tests running in it at the same time would delete each other's
 * links.
 */
#include "launcher/shell/shortcuts.h"

#include <gtest/gtest.h>

#include "launcher/shell/test_prefix_testing.h"
#include "sys/file_testing.h"
#include "sys/lnk_file_testing.h"
#include "sys/unicode.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::path_text;
using vn_sys::testing::TempFolder;

// Works in the prefix's own Start menu and Desktop and takes its links away
// again at the end.
class ShortcutsWin32 : public testing::InTestPrefix {
 protected:
  void SetUp() override {
    InTestPrefix::SetUp();
    // A skip or a failed ASSERT in enter_test_prefix returns only from that function, so it has to
    // be looked for here. Going on would let clear() delete in folders that are unset or are the
    // Linux home folder.
    if (IsSkipped() || HasFatalFailure()) return;
    start_menu_ = folders_.programs / "Varnel.lnk";
    desktop_ = folders_.desktop / "Varnel.lnk";
    clear();
  }
  // GoogleTest calls this even after SetUp skipped or failed. Both paths are still empty then, so
  // no link is named.
  void TearDown() override { clear(); }
  void clear() {
    (void)vn_sys::remove_file(start_menu_);
    (void)vn_sys::remove_file(desktop_);
  }
  static bool there(const fs::path& path) { return vn_sys::file_info(path).has_value(); }

  // Has to stay above root_, which is built from it: members are initialised in the order they are
  // declared.
  const TempFolder folder_;
  const fs::path root_ = folder_ / "Varnel Games";
  fs::path start_menu_;
  fs::path desktop_;
};

TEST_F(ShortcutsWin32, FirstMakesBothThenOnlyAMissingStartMenuLink) {
  {
    const vn_update::log::Capture log;
    ASSERT_TRUE(make_shortcuts(root_, false));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO made " + path_text(start_menu_),
                                                     "INFO made " + path_text(desktop_)}));
  }
  const fs::path launcher = root_ / "Varnel.exe";
  for (const fs::path& link : {start_menu_, desktop_}) {
    const auto held = vn_sys::read_shortcut(link);
    ASSERT_TRUE(held) << held.error();
    // This alone would miss a mistake that make_shortcut and read_shortcut share; the raw fields
    // checked below would show it.
    EXPECT_EQ(*held, varnel_shortcut(root_));
    // The file itself, read without the shell.
    const auto bytes = vn_sys::read_file(link);
    ASSERT_TRUE(bytes) << bytes.error().text();
    const auto fields = vn_sys::testing::parse_lnk(*bytes);
    ASSERT_TRUE(fields) << path_text(link);
    EXPECT_EQ(fields->target, path_text(launcher));
    EXPECT_TRUE(fields->working_folder == vn_sys::utf8_to_utf16(path_text(root_)));
    EXPECT_TRUE(fields->icon == vn_sys::utf8_to_utf16(path_text(launcher)));
    EXPECT_EQ(fields->icon_index, 0);
    EXPECT_TRUE(fields->description == u"Varnel");
    EXPECT_TRUE(fields->arguments.empty());
  }
  {
    const vn_update::log::Capture log;
    ASSERT_TRUE(make_shortcuts(root_, true));
    EXPECT_TRUE(log.lines().empty());
  }
  // The person deleted both: the Start menu link comes back, the Desktop
  // link does not.
  clear();
  {
    const vn_update::log::Capture log;
    ASSERT_TRUE(make_shortcuts(root_, true));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO made " + path_text(start_menu_)});
  }
  EXPECT_TRUE(there(start_menu_));
  EXPECT_FALSE(there(desktop_));
}

TEST_F(ShortcutsWin32, AFolderInTheLinksPlaceIsTriedAndLogged) {
  // A folder is not a plain file, so the link is tried although made_before is true. Saving over
  // the folder fails, and make_shortcuts still returns true.
  ASSERT_TRUE(vn_sys::create_folders(start_menu_));
  const vn_update::log::Capture log;
  ASSERT_TRUE(make_shortcuts(root_, true));
  (void)vn_sys::remove_folder(start_menu_);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN " + path_text(start_menu_) +
                                   " could not be made: IPersistFile::Save failed (0x"))
      << lines[0];
}

TEST_F(ShortcutsWin32, RemovesOnlyLinksThatStartThisFoldersLauncher) {
  const fs::path other = folder_ / "Other Varnel";
  ASSERT_TRUE(make_shortcuts(root_, false));
  // Replaces the Desktop link with one for another launcher, while the Start menu link still
  // starts root_'s, so the removal below has one of each.
  ASSERT_TRUE(vn_sys::make_shortcut(desktop_, varnel_shortcut(other)));
  {
    const vn_update::log::Capture log;
    EXPECT_EQ(remove_shortcuts_of(folders_, root_), 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO " + path_text(desktop_) + " starts " +
                                                    path_text(other / "Varnel.exe") +
                                                    ": left alone"});
  }
  EXPECT_FALSE(there(start_menu_));
  EXPECT_TRUE(there(desktop_));
  // The same folder written with other separators is the same folder.
  ASSERT_TRUE(make_shortcuts(other, true));
  // Two, because the Desktop link already started this launcher since it was replaced above, and
  // the call before this one made the missing Start menu link.
  EXPECT_EQ(remove_shortcuts_of(folders_, fs::path(other.generic_wstring())), 2);
  EXPECT_FALSE(there(start_menu_));
  EXPECT_FALSE(there(desktop_));
  // Nothing left: nothing to do, nothing logged.
  const vn_update::log::Capture log;
  EXPECT_EQ(remove_shortcuts_of(folders_, root_), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vn_launcher
