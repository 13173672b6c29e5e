/*
 * Checks that link and registry calls alike fail with one text, spelled out here so that a change
 * to the shared constant shows.
 */
#include "sys/shortcut.h"

#include <gtest/gtest.h>

#include "sys/registry.h"

namespace vn_sys {
namespace {

TEST(ShellStandIns, EveryLinkAndRegistryCallSaysItIsNotAvailable) {
  const std::string text = "not available on this system";
  EXPECT_EQ(shortcut_folders().error(), text);
  EXPECT_EQ(make_shortcut("/tmp/Varnel.lnk", {"/a/Varnel.exe", "/a", "/a/Varnel.exe", "Varnel"})
                .error(),
            text);
  EXPECT_EQ(read_shortcut("/tmp/Varnel.lnk").error(), text);
  EXPECT_EQ(RegistryKey::create_for_user("Software\\Varnel").error().text(), text);
  const auto read = read_user_value("Software\\Varnel", "InstallLocation");
  EXPECT_EQ(read.error().text(), text);
  // A caller must be able to tell "no registry here" from "no such value".
  EXPECT_FALSE(read.error().is_not_found());
  EXPECT_EQ(remove_user_key("Software\\Varnel").error().text(), text);
}

}  // namespace
}  // namespace vn_sys
