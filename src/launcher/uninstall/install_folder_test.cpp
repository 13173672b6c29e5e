/*
 * Checks folder verdicts on path text and on real temporary folders. The parent test is text alone
 * and touches no disk, while the others build a folder tree for each table row and compare the
 * verdict with the row's expected value. The install check wants both the right kinds of entry and
 * the launcher's own state text; the fit check accepts an install at once and otherwise judges the
 * entries one by one. Each row gets its own temporary folder, so no row sees another's files.
 */
#include "launcher/uninstall/install_folder.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// Paths that read alike on every system; install_folder_win32_test.cpp has
// drives and shares.
TEST(HasParentFolder, RootsHaveNone) {
  // The verdict comes from counting parts below the root: "a/./b/.." goes to 1, stays there, rises
  // to 2 and falls back to 1, so a parent remains, while "/a/.." returns to 0.
  const struct {
    const char* path;
    bool has_parent;
  } cases[] = {
      {"", false},      {"/", false},     {"/a/..", false}, {"/./", false},
      {"/a", true},     {"/a/", true},    {"/a/b", true},   {"Varnel", true},
      {"a/..", false},  {"a/./b/..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_parent_folder(c.path), c.has_parent) << c.path;
}

TEST(IsInstallFolder, HoldsInstallJsonAndAVersionsFolder) {
  const struct {
    const char* what;
    bool json_file;
    bool json_folder;
    bool versions_folder;
    bool versions_file;
    bool is_install;
  } cases[] = {
      {"both", true, false, true, false, true},
      {"no versions", true, false, false, false, false},
      {"no install.json", false, false, true, false, false},
      {"versions is a file", true, false, false, true, false},
      {"install.json is a folder", false, true, true, false, false},
      {"empty", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const TempFolder folder;
    const fs::path root = folder / "Varnel";
    ASSERT_TRUE(vn_sys::create_folders(root));
    // The text is the launcher's own, so in this table the kinds of the two entries decide the
    // result, not the content.
    if (c.json_file) write_text(root / "install.json", vn_update::install_state_text({}));
    if (c.json_folder) {
      ASSERT_TRUE(vn_sys::create_folders(root / "install.json"));
    }
    if (c.versions_folder) {
      ASSERT_TRUE(vn_sys::create_folders(root / "versions"));
    }
    if (c.versions_file) write_text(root / "versions", "");
    EXPECT_EQ(is_install_folder(root), c.is_install) << c.what;
  }
  EXPECT_FALSE(is_install_folder(TempFolder() / "missing"));
}

// Only an install.json that the launcher wrote makes a folder its own.
TEST(IsInstallFolder, InstallJsonReadsAsTheLaunchersOwn) {
  // The versions folder is present for each row, so the text alone decides. Being valid JSON is
  // not enough: "{}" and a lone format field are both refused.
  const struct {
    std::string text;
    bool is_install;
  } cases[] = {
      {vn_update::install_state_text({}), true},
      {vn_update::install_state_text({.current = "1.0-a", .base = "https://x/"}), true},
      {"", false},
      {"{}", false},
      {"{\"format\": 1}", false},
      {"{\"format\": 1, \"shortcuts\": false, \"registered\": \"no\"}", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    const TempFolder folder;
    ASSERT_TRUE(vn_sys::create_folders(folder / "versions"));
    write_text(folder / "install.json", c.text);
    EXPECT_EQ(is_install_folder(folder.path()), c.is_install) << c.text;
  }
}

// A folder is fit for an install when nothing of a person's would end up
// among the launcher's files.
TEST(IsFitRoot, OnlyAFolderOfTheLaunchersOwn) {
  // 64 characters and ".bin" make a name that counts as the launcher's own download, and so does
  // the same name with ".part" after it.
  const std::string object = std::string(64, 'b') + ".bin";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path, content; "/" ending: a folder
    bool fit;
  } cases[] = {
      {"empty", {}, true},
      {"a first install that stopped",
       {{"logs/launcher.log", ""}, {"downloads/" + object, ""}, {"downloads/" + object + ".part", ""},
        {"versions/1.0-a.partial/game.exe", ""}, {"update.lock", ""}, {"Varnel.exe", ""}},
       true},
      {"an install with a person's file in it",
       {{"install.json", vn_update::install_state_text({})}, {"versions/", ""}, {"notes.txt", ""}},
       true},
      {"a person's file", {{"notes.txt", ""}}, false},
      {"a person's folder", {{"Games/", ""}}, false},
      {"a person's Downloads", {{"Downloads/photo.jpg", ""}}, false},
      {"a person's file in downloads", {{"downloads/photo.jpg", ""}}, false},
      {"a person's folder in versions", {{"versions/Saves/a.sav", ""}}, false},
      {"a version-named folder without a manifest", {{"versions/1.0-a/a.txt", ""}}, false},
      {"a person's file in logs", {{"logs/diary.txt", ""}}, false},
      {"an install.json of another program", {{"install.json", "{}"}, {"versions/", ""}}, false},
  };
  for (const auto& c : cases) {
    const TempFolder folder;
    for (const auto& [path, content] : c.files) {
      // A path such as "versions/" only makes an empty folder; there is no file to write for it.
      if (path.ends_with('/')) {
        ASSERT_TRUE(vn_sys::create_folders(folder / path));
        continue;
      }
      ASSERT_TRUE(vn_sys::create_folders((folder / path).parent_path()));
      write_text(folder / path, content);
    }
    EXPECT_EQ(is_fit_root(folder.path()), c.fit) << c.what;
  }
  // A missing folder counts as fit because it cannot be listed, the reverse of is_install_folder,
  // which refuses one.
  EXPECT_TRUE(is_fit_root(TempFolder() / "missing"));
}

}  // namespace
}  // namespace vn_launcher
