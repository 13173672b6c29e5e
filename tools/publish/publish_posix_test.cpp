// Builds that only a file system which tells case apart, or allows links
// for everyone, can hold.
#include <gtest/gtest.h>

#include "publish.h"
#include "publish_test.h"

namespace publish {
namespace {

using testing::PublishTest;
using testing::refused;

// The two names differ only in case. Where the file system ignores case, the second add would
// overwrite the first and leave nothing to refuse.
TEST_F(PublishTest, NamesThatAreOneOnWindowsAreRefused) {
  add("A.txt", "upper");
  add("Game.exe", "MZ the game");
  add("a.txt", "lower");
  expect_refused(request(), refused("\"A.txt\" and \"a.txt\" are one file on Windows"));
}

TEST_F(PublishTest, AFileAndAFolderOfOneNameAreRefused) {
  // The file is "Data" and the folder "data", so the clash shows only when names are compared
  // without regard to case.
  add("Data", "a file");
  add("Game.exe", "MZ the game");
  add("data/x.pak", "in a folder");
  expect_refused(request(), refused("\"Data\" is a file and a folder of \"data/x.pak\""));
}

TEST_F(PublishTest, LinksAreRefused) {
  add("Game.exe", "MZ the game");
  // The target is a plain, readable file, so it is the link itself that gets refused.
  vn_sys::testing::write_text(dir_ / "outside.pak", "outside the build");
  fs::create_symlink(dir_ / "outside.pak", build_ / "link.pak");
  expect_refused(request(), vn_sys::path_text(build_ / "link.pak") +
                                " is a link or a special file: only plain files and folders can "
                                "be published");
}

}  // namespace
}  // namespace publish
