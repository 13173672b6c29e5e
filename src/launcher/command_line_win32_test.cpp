#include <gtest/gtest.h>

#include "launcher/command_line.h"

namespace vn_launcher {
namespace {

// Windows arguments are UTF-16 that need not be valid: a lone surrogate
// shows as U+FFFD.
TEST(ParseCommandLine, LoneSurrogateArguments) {
  const OsString lone = {L'x', static_cast<wchar_t>(0xD800), L'y'};
  EXPECT_EQ(parse_command_line({L"--a" + lone}).error(), "--ax\uFFFDy is no argument");
  EXPECT_EQ(parse_command_line({L"--game-args", lone}).error(), "--game-args x\uFFFDy does not read");
  const auto cl = parse_command_line({L"--root", lone, L"--", lone});
  ASSERT_TRUE(cl);
  EXPECT_EQ(*cl->root, lone);
  EXPECT_EQ(cl->all_args, (OsArgs{L"--root", lone, L"--", lone}));
}

}  // namespace
}  // namespace vn_launcher
