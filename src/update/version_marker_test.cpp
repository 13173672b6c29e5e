#include "update/version_marker.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"

namespace vn_update {
namespace {

using namespace std::string_literals;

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
  vn_sys::testing::TempFolder folder;
  const auto path = folder.path() / "Varnel.exe";
  for (const Case& c : cases) {
    EXPECT_EQ(marker_version(c.bytes), c.version) << c.bytes;
    // Read in pieces, a marker and its window may fall across any boundary.
    vn_sys::testing::write_text(path, "padding" + c.bytes);
    for (const std::size_t piece : {1, 2, 5, 23, 24, 25, 31, 57, 65536}) {
      const auto in_file = marker_version_in_file(path, piece);
      ASSERT_TRUE(in_file) << in_file.error().text();
      EXPECT_EQ(*in_file, c.version) << c.bytes << " in pieces of " << piece;
    }
  }
  const auto missing = marker_version_in_file(folder.path() / "none.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace vn_update
