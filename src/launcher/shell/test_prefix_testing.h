// For Windows tests that write the current user's own Start menu, Desktop
// and Apps & features entry. Those belong to a person on a real Windows, so
// the tests run only under Wine in a prefix given by WINEPREFIX (the build's
// own, see scripts/wine-env.sh) and are skipped elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sys/env.h"
#include "sys/file.h"
#include "sys/shortcut.h"

namespace vn_launcher::testing {

// Skips the running test outside a Wine prefix of its own, keeps Wine from
// mirroring links onto the Linux desktop, and gives the prefix's Start menu
// and Desktop folders; fails the test when the Desktop is the Linux home
// folder. Call from SetUp or a test body, then look at IsSkipped() and
// HasFatalFailure().
inline void enter_test_prefix(vn_sys::ShortcutFolders& folders) {
  if (!vn_sys::env_var("WINEPREFIX")) {
    GTEST_SKIP() << "changes this user's shortcuts and Apps & features: runs only in a Wine "
                    "prefix of its own";
  }
  // Wine mirrors links made in the Start menu or on the Desktop into the
  // Linux desktop through winemenubuilder.exe, which the link object
  // starts with this process's environment: keep it from loading.
  const std::wstring overrides = vn_sys::env_var("WINEDLLOVERRIDES").value_or(L"");
  if (overrides.find(L"winemenubuilder.exe=d") == std::wstring::npos) {
    vn_sys::set_env_var("WINEDLLOVERRIDES", overrides + L";winemenubuilder.exe=d");
  }
  const auto found = vn_sys::shortcut_folders();
  ASSERT_TRUE(found) << found.error();
  folders = *found;
  // A new prefix links its Desktop to the Linux home folder; links made
  // there would land among the person's files.
  std::wstring home = vn_sys::env_var("WINEHOMEDIR").value_or(L"");
  if (home.starts_with(L"\\??\\")) home.erase(0, 4);
  const auto home_id = vn_sys::file_id(home);
  const auto desktop_id = vn_sys::file_id(folders.desktop);
  ASSERT_TRUE(desktop_id) << desktop_id.error().text();
  ASSERT_FALSE(home_id && *home_id == *desktop_id)
      << "the prefix's Desktop is the Linux home folder: give it a folder of its own "
         "(wine_start in scripts/wine-env.sh does)";
}

class InTestPrefix : public ::testing::Test {
 protected:
  void SetUp() override { enter_test_prefix(folders_); }

  vn_sys::ShortcutFolders folders_;
};

}  // namespace vn_launcher::testing
