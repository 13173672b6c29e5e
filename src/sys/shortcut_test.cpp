/*
 * Checks the error text against fixed examples: short codes are padded with zeros to eight digits,
 * as 0x1 gives 00000001, and the letters among the digits come out in upper case.
 */
#include "sys/shortcut.h"

#include <gtest/gtest.h>

namespace vn_sys {
namespace {

TEST(ShellCallError, NamesTheCallAndItsCodeInEightUpperCaseDigits) {
  const struct {
    std::string_view operation;
    std::uint32_t code;
    std::string_view text;
  } cases[] = {
      {"SetPath", 0x80070005, "SetPath failed (0x80070005)"},
      {"IPersistFile::Save", 0x1, "IPersistFile::Save failed (0x00000001)"},
      {"SHGetKnownFolderPath", 0, "SHGetKnownFolderPath failed (0x00000000)"},
      {"GetPath", 0xabcdef12, "GetPath failed (0xABCDEF12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_call_error(c.operation, c.code), c.text);
}

}  // namespace
}  // namespace vn_sys
