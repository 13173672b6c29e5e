#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace vn_launcher {
namespace {

// POSIX arguments are bytes; invalid UTF-8 is shown with U+FFFD.
TEST(ParseCommandLine, InvalidUtf8Arguments) {
  EXPECT_EQ(parse_command_line({"--a\xff"}).error(), "--a\uFFFD is no argument");
  EXPECT_EQ(parse_command_line({"--base", "x\xffy"}).error(), "--base x\uFFFDy does not read");
  const auto cl = parse_command_line({"--root", "dir\xff", "--", "\xfe"});
  ASSERT_TRUE(cl);
  EXPECT_EQ(*cl->root, "dir\xff");
  EXPECT_EQ(cl->passthrough, OsArgs{"\xfe"});
}

}  // namespace
}  // namespace vn_launcher
