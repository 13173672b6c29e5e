#include "sys/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sys/env.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

// Programs are looked up in this folder alone while it lives.
class OnlyOnPath {
 public:
  explicit OnlyOnPath(const fs::path& folder) : saved_(env_var("PATH")) {
    set_env_var("PATH", folder.native());
  }
  ~OnlyOnPath() { set_env_var("PATH", saved_); }
  OnlyOnPath(const OnlyOnPath&) = delete;
  OnlyOnPath& operator=(const OnlyOnPath&) = delete;

 private:
  std::optional<OsString> saved_;
};

TEST(OpenInBrowser, FalseWithoutXdgOpen) {
  const testing::TempFolder folder;
  const OnlyOnPath path(folder.path());
  EXPECT_FALSE(open_in_browser("https://download.varnel.example/"));
}

TEST(OpenInBrowser, HandsTheAddressToXdgOpenAsOneArgument) {
  const testing::TempFolder folder;
  const fs::path seen = folder / "seen";
  // Notes its arguments, then renames the note into place so that it is
  // never read half written.
  testing::write_text(folder / "xdg-open",
                      "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() +
                          ".tmp'\n/bin/mv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  const OnlyOnPath path(folder.path());
  const std::string url = "https://download.varnel.example/a?b=$(x);c";
  ASSERT_TRUE(open_in_browser(url));
  // It runs on its own: wait for its note.
  for (int i = 0; i < 1000 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1|" + url);
}

}  // namespace
}  // namespace vn_sys
