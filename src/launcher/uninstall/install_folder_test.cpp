#include "launcher/uninstall/install_folder.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// Paths that read alike on every system; install_folder_win32_test.cpp has
// drives and shares.
TEST(HasParentFolder, RootsHaveNone) {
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
    if (c.json_file) write_text(root / "install.json", "{}");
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

}  // namespace
}  // namespace vn_launcher
