/*
 * Checks the conversions, trimming and ASCII case rules of sys/unicode.h on literal inputs. Tables
 * pair an input with the result it must give, and where two functions have to agree, one row
 * drives both.
 */
#include "sys/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vn_sys {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalBadSequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},            // a cut three-byte sequence is one bad sequence
      {"\xe2\x82\xac", "\u20AC"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is no UTF-8
      {"\xc0\xaf", "\uFFFD\uFFFD"},       // over-long
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // A row that comes out unchanged must be valid and a changed one invalid, so validity needs no
    // column of its own.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
  // 0xD800 wants a low surrogate after it but meets x; 0xDC00 has no high one before it.
  const std::u16string bad = {u'-', 0xD800, u'x', 0xDC00};
  EXPECT_FALSE(is_valid_utf16(bad));
  EXPECT_EQ(utf16_to_utf8_lossy(bad), "-\uFFFDx\uFFFD");
  const std::u16string pair = u"\U0001F600";
  EXPECT_TRUE(is_valid_utf16(pair));
  EXPECT_EQ(utf16_to_utf8_lossy(pair), "\U0001F600");
  EXPECT_EQ(utf8_to_utf16("a\u20AC\U0001F600"), u"a\u20AC\U0001F600");
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode(" \t\u3000x y\u00A0\n"), "x y");
  EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  EXPECT_EQ(trim_unicode("   "), "");
}

}  // namespace
TEST(AsciiCase, OneRuleForEveryWidth) {
  EXPECT_EQ(ascii_lower("Manifest.JSON \xC3\x84"), "manifest.json \xC3\x84");
  EXPECT_EQ(ascii_lower_char(L'Q'), L'q');
  EXPECT_EQ(ascii_lower_char(L'\u00C4'), L'\u00C4');  // Ä stays: ASCII letters only
  const struct {
    std::string_view text;
    std::string_view ascii;
    bool equal;
  } cases[] = {
      {"IDENTITY", "identity", true}, {"Chunked", "chunked", true}, {"gzip", "identity", false},
      {"identit", "identity", false}, {"", "", true},               {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_any_case(c.text, c.ascii), c.equal) << c.text;
    // Widening char by char is right only while the rows are ASCII.
    EXPECT_EQ(equals_ascii_any_case(std::wstring(c.text.begin(), c.text.end()), c.ascii), c.equal)
        << c.text;
  }
  EXPECT_TRUE(starts_with_ascii_any_case("HTTPS://x", "https://"));
  // Five characters against a prefix of eight: the size test refuses before any letter is
  // compared.
  EXPECT_FALSE(starts_with_ascii_any_case("http:", "https://"));
}

}  // namespace vn_sys
