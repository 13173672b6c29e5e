/*
 * Checks read_launcher against the launcher the build has just made, and against files it must
 * refuse. VARNEL_LAUNCHER and VARNEL_LAUNCHER_VERSION are macros defined outside the source,
 * giving the program's path and the version expected in it.
 */
#include "launcher_file.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "update/version_marker.h"
#include "update/hash.h"

namespace publish {
namespace {

using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

TEST(ReadLauncher, TheBuiltLauncherNamesItsVersion) {
  const fs::path path = VARNEL_LAUNCHER;
  const auto launcher = read_launcher(path);
  ASSERT_TRUE(launcher) << launcher.error().text();
  // Hashing the file separately gives a size and SHA-256 that do not come from read_launcher's own
  // copy of the content.
  const auto hash = vn_update::hash_file(path);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_EQ(launcher->entry, (vn_update::LauncherEntry{"Varnel.exe", VARNEL_LAUNCHER_VERSION,
                                                       hash->size, hash->sha256}));
  EXPECT_EQ(launcher->content.size(), hash->size);
}

TEST(ReadLauncher, AFileWithoutVersionIsRefused) {
  TempFolder dir;
  // The file ends right after 1.0.14: joining strings drops the literal's terminating zero, so the
  // marker and version are there but the zero byte that must close them is not.
  write_text(dir / "Varnel.exe", "MZ" + std::string(vn_update::k_version_marker) + "1.0.14");
  const auto launcher = read_launcher(dir / "Varnel.exe");
  ASSERT_FALSE(launcher);
  EXPECT_EQ(launcher.error().text(),
            "the launcher " + vn_sys::path_text(dir / "Varnel.exe") +
                " carries no version: no \"VARNEL-LAUNCHER-VERSION=\" followed by a version and "
                "a zero byte");
}

TEST(ReadLauncher, AMissingFileIsAnError) {
  TempFolder dir;
  const auto launcher = read_launcher(dir / "Varnel.exe");
  ASSERT_FALSE(launcher);
  EXPECT_TRUE(launcher.error().text().starts_with("could not open ")) << launcher.error().text();
}

}  // namespace
}  // namespace publish
