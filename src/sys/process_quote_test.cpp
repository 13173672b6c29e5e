#include "sys/process_quote.h"

#include <gtest/gtest.h>

namespace vn_sys {
namespace {

TEST(QuoteArgument, QuotesOnlyWhatTheRunTimeWouldSplitOrStrip) {
  const struct {
    const wchar_t* arg;
    const wchar_t* quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"C:\\a\\b", L"C:\\a\\b"},                // backslashes alone stay
      {L"\\\\server\\share", L"\\\\server\\share"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},            // a\"b: the backslash doubled, the quote escaped
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},      // a\\"b
      {L"C:\\with space\\", L"\"C:\\with space\\\\\""},  // doubled before the closing quote
      {L"end\\\\ ", L"\"end\\\\ \""},            // not before the closing quote: unchanged
      {L"\\", L"\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, QuotedProgramThenArguments) {
  EXPECT_EQ(windows_command_line(L"C:\\Games\\Varnel\\game.exe", {}),
            L"\"C:\\Games\\Varnel\\game.exe\"");
  EXPECT_EQ(windows_command_line(L"C:\\x.exe", {L"-a", L"", L"b c"}),
            L"\"C:\\x.exe\" -a \"\" \"b c\"");
}

}  // namespace
}  // namespace vn_sys
