/*
 * Runs has_parent_folder over drive, share and "\\?\" spellings, with both kinds of slash.
 */
#include "launcher/uninstall/install_folder.h"

#include <gtest/gtest.h>

#include "sys/os_string.h"

namespace vn_launcher {
namespace {

TEST(HasParentFolder, DrivesAndSharesHaveNone) {
  // "\\?\UNC\server\share" is a root of four parts, so only a fifth, Varnel, gives it a parent. In
  // "C:\..\.." the root is one part, and ".." at depth 0 stays at 0.
  const struct {
    const char* path;
    bool has_parent;
  } cases[] = {
      {"C:\\", false},
      {"C:", false},
      {"C:/", false},
      {"C:\\x\\..", false},
      {"C:\\Varnel", true},
      {"C:\\Varnel\\", true},
      {"\\\\server\\share", false},
      {"\\\\server\\share\\", false},
      {"//server/share", false},
      {"\\\\server\\share\\Varnel", true},
      {"\\\\?\\C:\\", false},
      {"\\\\?\\C:\\Varnel", true},
      {"\\\\?\\UNC\\server\\share", false},
      {"\\\\?\\UNC\\server\\share\\Varnel", true},
      {"C:\\..\\..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_parent_folder(vn_sys::from_utf8(c.path)), c.has_parent) << c.path;
  }
}

}  // namespace
}  // namespace vn_launcher
