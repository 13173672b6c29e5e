#include "launcher_file.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "update/hash.h"

namespace publish {
namespace {

using namespace std::string_literals;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

TEST(MarkerVersion, ReadsTheFirstMarkerWithAVersion) {
  const std::string m(k_version_marker);
  struct Case {
    std::string bytes;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"MZ" + m + "1.0.14\0rest"s, "1.0.14"},
      {m + "1.0.14", std::nullopt},          // no zero byte at all
      {m + "\0"s, std::nullopt},             // nothing before the zero
      {m + " 1.2\0"s, std::nullopt},         // white space is no version
      {m + "1.x\0"s + m + "2.3\0"s, "2.3"},  // passes over a text that is no version
      {m + "1.2.3 but no zero byte for 32 bytes" + m + "4\0"s, "4"},
      {m + "123456789.123456789.123456789.1\0"s, "123456789.123456789.123456789.1"},  // zero at 32
      {m + "123456789.123456789.123456789.12\0"s, std::nullopt},                      // zero at 33
      {m + "1.\xff\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker_version(c.bytes), c.version) << c.bytes;
  }
}

TEST(ReadLauncher, TheBuiltLauncherNamesItsVersion) {
  const fs::path path = VARNEL_LAUNCHER;
  const auto launcher = read_launcher(path);
  ASSERT_TRUE(launcher) << launcher.error().text();
  const auto hash = vn_update::hash_file(path);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_EQ(launcher->entry, (vn_update::LauncherEntry{"Varnel.exe", VARNEL_LAUNCHER_VERSION,
                                                       hash->size, hash->sha256}));
  EXPECT_EQ(launcher->content.size(), hash->size);
}

TEST(ReadLauncher, AFileWithoutVersionIsRefused) {
  TempFolder dir;
  write_text(dir / "Varnel.exe", "MZ" + std::string(k_version_marker) + "1.0.14");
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
