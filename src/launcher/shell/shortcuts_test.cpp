/*
 * Checks the fields varnel_shortcut fills in by comparing paths alone: the root need not exist and
 * no link is written.
 */
#include "launcher/shell/shortcuts.h"

#include <gtest/gtest.h>

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

TEST(VarnelShortcut, StartsTheRootsLauncherInTheRoot) {
  const fs::path root = fs::path("games") / "Varnel Root";
  const vn_sys::ShortcutDescription link = varnel_shortcut(root);
  EXPECT_EQ(link.target, root / "Varnel.exe");
  EXPECT_EQ(link.working_folder, root);
  EXPECT_EQ(link.icon, root / "Varnel.exe");
  EXPECT_EQ(link.description, "Varnel");
}

}  // namespace
}  // namespace vn_launcher
