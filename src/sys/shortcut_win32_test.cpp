/*
 * Writes real links through the shell in a temporary folder and reads them back, then provokes
 * failures and compares the start of each error text. The last test asks for the user's real
 * folders but writes nothing there.
 */
#include "sys/shortcut.h"

#include <gtest/gtest.h>

#include "sys/env.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using testing::TempFolder;

// The error of a failed result; empty on success.
template <class Result>
std::string error_of(const Result& result) {
  // Comparing this text with "" makes a failed check print the reason.
  return result ? std::string() : result.error();
}

TEST(ShortcutWin32, ReadsBackWhatItWroteAndOverwrites) {
  const TempFolder folder;
  const fs::path root = folder / L"Varnel Sp\u00e4ter";
  ASSERT_TRUE(create_folders(root));
  const fs::path link = folder / "Varnel.lnk";
  // None of the files named here is created: a link must keep its paths even when the target is
  // missing.
  const ShortcutDescription first{root / "Varnel.exe", root, root / "Varnel.exe", "Varnel"};
  ASSERT_EQ(error_of(make_shortcut(link, first)), "");
  EXPECT_EQ(read_shortcut(link), first);
  // Differs from the first in all four fields, so anything left over from the old link would show.
  const ShortcutDescription second{root / "other.exe", folder.path(), root / "icons.dll",
                                   "Varnel \xc3\xa9t\xc3\xa9"};
  ASSERT_EQ(error_of(make_shortcut(link, second)), "");
  EXPECT_EQ(read_shortcut(link), second);
}

TEST(ShortcutWin32, NamesTheCallThatFailed) {
  const TempFolder folder;
  // A folder in the link's place makes Save fail, and reading it counts as "not there" because it
  // is no regular file.
  ASSERT_TRUE(create_folders(folder / "folder.lnk"));
  // This one is a regular file, so reading gets past that check and fails only in Load.
  testing::write_text(folder / "junk.lnk", "no link at all");
  const ShortcutDescription link{folder / "Varnel.exe", folder.path(), folder / "Varnel.exe",
                                 "Varnel"};
  const struct {
    std::string error;
    std::string starts;
  } cases[] = {
      {error_of(make_shortcut(folder / "folder.lnk", link)), "IPersistFile::Save failed (0x"},
      {error_of(make_shortcut(folder / "missing" / "Varnel.lnk", link)),
       "IPersistFile::Save failed (0x"},
      {error_of(read_shortcut(folder / "junk.lnk")), "IPersistFile::Load failed (0x"},
      {error_of(read_shortcut(folder / "missing.lnk")),
       path_text(folder / "missing.lnk") + " is not there"},
      {error_of(read_shortcut(folder / "folder.lnk")),
       path_text(folder / "folder.lnk") + " is not there"},
  };
  for (const auto& c : cases) {
    // Only the start is compared; the result code after "0x" is left open.
    EXPECT_TRUE(c.error.starts_with(c.starts)) << c.error;
  }
}

TEST(ShortcutWin32, FoldersAreTheUsersOwnStartMenuAndDesktop) {
  const auto folders = shortcut_folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->programs,
            fs::path(*env_var("APPDATA")) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  // The Desktop may be moved elsewhere by the person; its name stays.
  EXPECT_EQ(folders->desktop.filename(), "Desktop");
  EXPECT_EQ(file_info(folders->desktop)->kind, EntryKind::Folder);
}

}  // namespace
}  // namespace vn_sys
