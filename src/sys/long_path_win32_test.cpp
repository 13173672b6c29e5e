/*
 * Compares system_path with a table of expected results: short paths, long drive and share paths,
 * and prefixes that must stay untouched.
 */
#include "sys/long_path_win32.h"

#include <gtest/gtest.h>

namespace vn_sys {
namespace {

TEST(SystemPath, LongPathsTakeTheirFullLongForm) {
  const std::wstring part(100, L'x');
  // Three parts of 100 and two separators give 302 characters, past the limit of 248 even after
  // "skip/.." is resolved away.
  const std::wstring tail = part + L"\\" + part + L"\\" + part;
  const struct {
    std::wstring given;
    std::wstring expected;
  } cases[] = {
      {LR"(C:\games\a.txt)", LR"(C:\games\a.txt)"},
      {LR"(C:/games/../a.txt)", LR"(C:/games/../a.txt)"},
      {LR"(C:\)" + tail, LR"(\\?\C:\)" + tail},
      {L"C:/" + part + L"/" + part + L"/./skip/../" + part, LR"(\\?\C:\)" + tail},
      {LR"(\\server\share\)" + tail, LR"(\\?\UNC\server\share\)" + tail},
      {LR"(\\?\C:\)" + tail, LR"(\\?\C:\)" + tail},
      {LR"(\\.\)" + tail, LR"(\\.\)" + tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_path(c.given), c.expected) << std::filesystem::path(c.given).string();
  }
}

}  // namespace
}  // namespace vn_sys
