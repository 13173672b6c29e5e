/*
 * Holds the version rules to tables of texts and expected results. The first tests settle what
 * parses and into which parts; those for comparison, version names and the newer build rest on
 * that. The loops print the row's text, because a failed check reports the same source line for
 * every row.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

// The rows include the edges: 0.0.0 keeps one zero because at least one part must stay, 999999999
// has the full nine digits, and U+3000 is white space outside ASCII.
TEST(ParseVersion, AcceptsAndNormalises) {
  const struct {
    const char* text;
    std::vector<std::uint32_t> parts;
  } cases[] = {
      {"1.2", {1, 2}},         {"1.2.0", {1, 2}},          {"1.2.0.0", {1, 2}},
      {"0.0.0", {0}},          {"01.2", {1, 2}},           {"999999999.1", {999999999, 1}},
      {" 1.0.14\n", {1, 0, 14}}, {"\u3000" "7", {7}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_version(c.text);
    // An ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->parts, c.parts) << c.text;
  }
}

TEST(ParseVersion, RefusesBrokenTexts) {
  // 1.2.3.4.5 has a part too many and 1234567890 a digit too many. The space in "1. 2" is inside
  // the text, where trimming does not reach.
  for (const char* text : {"", " ", "1.2.3.4.5", "1234567890", ".1", "1.", "1..2", "+1", "-1",
                           "1.a", "1 .2", "1. 2", "1,2", "\xff"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
}

TEST(IsVersion, RefusesWhiteSpaceAround) {
  EXPECT_TRUE(is_version("1.0.14"));
  EXPECT_FALSE(is_version("1.0.14 "));
  EXPECT_FALSE(is_version(" 1.0.14"));
  EXPECT_FALSE(is_version("1.0.14\n"));
}

TEST(CompareVersions, OrdersPartByPart) {
  using O = std::strong_ordering;
  EXPECT_EQ(compare_versions("1.2", "1.2.0.0"), O::equal);
  // Parts compare as numbers: 10 is above 9, though as text 1.10 would sort before 1.9.
  EXPECT_EQ(compare_versions("1.10", "1.9"), O::greater);
  EXPECT_EQ(compare_versions("2", "1.99.99.99"), O::greater);
  EXPECT_EQ(compare_versions("1.0.13", "1.0.14"), O::less);
  // parse_version trims, so the outer space that is_version refuses is accepted here.
  EXPECT_EQ(compare_versions("1.2", " 1.2"), O::equal);
  EXPECT_EQ(compare_versions("1.2", "1.x"), std::nullopt);
}

TEST(IsVersionName, NeedsVersionDashLabel) {
  // The longest label allowed; the row that adds one more "a" makes 41 and must fail.
  const std::string label40(40, 'a');
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"1.0.14-7f3a", true},    {"1.0.14-beta-2", true},  {"1.0.14-" + label40, true},
      {"1.0.14", false},        {"1.0.14-", false},       {"1.0.14-a.b", false},
      {"1.0.14-a_b", false},    {"1.0.14-" + label40 + "a", false},
      {" 1.0.14-abc", false},   {"x-abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_version_name(c.text), c.expected) << c.text;
}

// Each manifest gives version, build label and number. In the first row the installed number is
// higher, 9 against 1, yet the version decides. In the last row x does not parse and the labels
// differ, so 2 against 1 makes the website newer.
TEST(IsNewer, DecidesByVersionThenBuildThenNumber) {
  const struct {
    Manifest installed, website;
    bool expected;
  } cases[] = {
      {{"1.0.13", "zzz", 9}, {"1.0.14", "aaa", 1}, true},
      {{"1.0.14", "aaa", 0}, {"1.0.13", "zzz", 0}, false},
      {{"1.0.14", "abc", 0}, {"1.0.14", "abc", 0}, false},
      {{"1.0.14", "abc-2", 0}, {"1.0.14", "abc", 0}, false},
      {{"1.0.14", "abc", 7}, {"1.0.14", "abd", 8}, true},
      {{"1.0.14", "abc", 8}, {"1.0.14", "abd", 7}, false},
      {{"1.0.14", "abc", 0}, {"1.0.14", "abd", 8}, false},
      {{"1.0.14", "abc-2", 1}, {"1.0.14", "abc", 2}, false},
      {{"x", "abc", 1}, {"1.0", "abd", 2}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(&c.installed, c.website), c.expected)
        << version_name(c.installed) << " #" << c.installed.number << " -> "
        << version_name(c.website) << " #" << c.website.number;
  }
  EXPECT_TRUE(is_newer(nullptr, Manifest{"1.0", "a", 0}));
}

}  // namespace
}  // namespace vn_update
