#include "update/debug_text.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

TEST(DebugText, QuotesAndTellsAbsentFromPresent) {
  EXPECT_EQ(quoted("a \"b\"\\\n\x01"), "\"a \\\"b\\\"\\\\\\n\\u{1}\"");
  // U+0085 and U+009F are control characters too; U+00A0 and U+00E9 are not.
  EXPECT_EQ(quoted("\u0085x\u009f\u00a0\u00e9"), "\"\\u{85}x\\u{9f}\u00a0\u00e9\"");
  EXPECT_EQ(optional_text(std::nullopt), "none");
  EXPECT_EQ(optional_text(std::string("none")), "\"none\"");
  EXPECT_EQ(optional_number(std::nullopt), "none");
  EXPECT_EQ(optional_number(42), "42");
  EXPECT_EQ(quoted_list({"--root", "C:\\x"}), "[\"--root\", \"C:\\\\x\"]");
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(address_for_log("https://h/a?k=secret#f"), "https://h/a");
}

TEST(DebugText, EscapesControlsAlone) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"1.0.2-b\n[    0.000s] INFO  forged", "1.0.2-b\\n[    0.000s] INFO  forged"},
      {"a\r\tb\x01\x1b\x7f", "a\\r\\tb\\u{1}\\u{1b}\\u{7f}"},
      {"\u0085x\u009f\u00a0\u00e9", "\\u{85}x\\u{9f}\u00a0\u00e9"},
      // Quotes and backslashes stay: paths keep their form, quoted texts
      // are not escaped twice.
      {"C:\\Games\\\"x\"", "C:\\Games\\\"x\""},
      {quoted_list({"a\nb", "c\\d"}), "[\"a\\nb\", \"c\\\\d\"]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vn_update
