// Varnel's links and Apps & features entry in the test's own Wine prefix,
// for end-to-end tests that let the launcher make or remove them: none
// before a test and none after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/shell/apps_entry.h"
#include "launcher/shell/test_prefix_testing.h"
#include "sys/file.h"
#include "sys/registry.h"
#include "sys/shortcut.h"

namespace vn_e2e {

class PrefixShell {
 public:
  // Skips the test outside a Wine prefix of its own (see enter_test_prefix).
  void enter() {
    vn_launcher::testing::enter_test_prefix(folders_);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    start_menu_ = folders_.programs / "Varnel.lnk";
    desktop_ = folders_.desktop / "Varnel.lnk";
    clear();
  }
  ~PrefixShell() {
    if (!start_menu_.empty()) clear();
  }

  void clear() const {
    (void)vn_sys::remove_file(start_menu_);
    (void)vn_sys::remove_file(desktop_);
    (void)vn_sys::remove_user_key(vn_launcher::k_apps_entry_key);
  }

  [[nodiscard]] const std::filesystem::path& start_menu() const { return start_menu_; }
  [[nodiscard]] const std::filesystem::path& desktop() const { return desktop_; }

 private:
  vn_sys::ShortcutFolders folders_;
  std::filesystem::path start_menu_;
  std::filesystem::path desktop_;
};

}  // namespace vn_e2e
