#include "update/version_marker.h"

#include <gtest/gtest.h>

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
  for (const Case& c : cases) {
    EXPECT_EQ(marker_version(c.bytes), c.version) << c.bytes;
  }
}

}  // namespace
}  // namespace vn_update
