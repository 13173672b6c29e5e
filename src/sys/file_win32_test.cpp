#include <windows.h>

#include <gtest/gtest.h>

#include "sys/file.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using testing::TempFolder;
using testing::write_text;

DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

bool is_read_only(const fs::path& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes_of(path) | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(is_read_only(path));
}

// A read-only object in downloads, a stray read-only file among the
// versions: each goes at the first try, as remove_tree's entries do.
TEST(RemoveFile, ReadOnlyFileGoes) {
  TempFolder dir;
  write_text(dir / "object.bin", "x");
  make_read_only(dir / "object.bin");
  const auto removed = remove_file(dir / "object.bin");
  EXPECT_TRUE(removed) << (removed ? "" : removed.error().text());
  EXPECT_FALSE(file_info(dir / "object.bin"));
}

// Read-only belongs to the file, not to one of its names: removing the link
// in one version folder leaves the kept version's file read-only.
TEST(RemoveFile, OtherLinksStayReadOnly) {
  const struct {
    const char* how;
    Result<void> (*remove)(const fs::path&);
    const char* removed;  // below the folder
  } cases[] = {
      {"remove_file", remove_file, "old/game.exe"},
      {"remove_tree", remove_tree, "old"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    ASSERT_TRUE(create_folders(dir / "kept"));
    ASSERT_TRUE(create_folders(dir / "old"));
    write_text(dir / "kept" / "game.exe", "MZ");
    make_read_only(dir / "kept" / "game.exe");
    ASSERT_TRUE(hard_link(dir / "kept" / "game.exe", dir / "old" / "game.exe"));
    ASSERT_TRUE(is_read_only(dir / "old" / "game.exe"));
    const auto removed = c.remove(dir / c.removed);
    EXPECT_TRUE(removed) << c.how << ": " << (removed ? "" : removed.error().text());
    EXPECT_FALSE(file_info(dir / c.removed)) << c.how;
    EXPECT_TRUE(is_read_only(dir / "kept" / "game.exe")) << c.how;
    EXPECT_EQ(read_file(dir / "kept" / "game.exe").value_or(""), "MZ") << c.how;
  }
}

// Windows finds a name in any letter case, and so do the launcher's
// comparisons of paths the shell hands back.
// A launcher downloaded by a browser carries the download mark; its copy
// in the install folder must not, or every start meets the warning.
TEST(CopyFile, TheCopyCarriesNoDownloadMark) {
  TempFolder folder;
  const fs::path from = folder.path() / "Downloaded.exe";
  const fs::path to = folder.path() / "Varnel.exe";
  write_text(from, "MZ");
  write_text(to, "MZ old");
  const auto mark = [](const fs::path& file) { return file.wstring() + L":Zone.Identifier"; };
  for (const fs::path& file : {from, to}) {
    const HANDLE stream = CreateFileW(mark(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(stream, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(stream, "[ZoneTransfer]\r\nZoneId=3\r\n", 26, &written, nullptr));
    CloseHandle(stream);
  }
  ASSERT_TRUE(vn_sys::copy_file(from, to));
  EXPECT_EQ(GetFileAttributesW(mark(to).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(mark(from).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(read_file(to).value(), "MZ");
}

TEST(SameEntry, LetterCaseDoesNotCount) {
  const TempFolder folder;
  write_text(folder / "Varnel.exe", "x");
  EXPECT_TRUE(same_entry(folder / "Varnel.exe", folder / "VARNEL.EXE"));
  EXPECT_TRUE(same_entry(folder / "Gone" / "Varnel.exe", folder / "gone" / "varnel.exe"));
  EXPECT_FALSE(same_entry(folder / "Gone" / "Varnel.exe", folder / "Gone" / "Varnel.ex"));
}

}  // namespace
}  // namespace vn_sys
