// An install in the default folder shows up where Windows users look: the
// real launcher in window mode, with LOCALAPPDATA pointed into the test's
// folder, makes the Start menu and Desktop links and the Apps & features
// entry of the test's own Wine prefix, and keeps them current.
#include <cstdlib>

#include "prefix_shell.h"
#include "road_test.h"

namespace {

using namespace vn_e2e;
using vn_launcher::k_apps_entry_key;

class IntegrationTest : public RoadTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "window mode needs a display (DISPLAY is not set)";
    shell_.enter();
    root_ = appdata_ / "Varnel";
  }

  // The launcher as a shortcut starts it: no --root, the default folder.
  LaunchResult run(std::vector<std::string> args, bool quiet = false) {
    vn_sys::Command command;
    command.program = VARNEL_LAUNCHER_EXE;
    if (quiet) command.arg("--quiet");
    command.arg("--base").arg(site_.url("/"));
    for (const auto& arg : args) command.arg(arg);
    command.arg("--game-args").arg("--run-for 100");
    output_ = folder_.path() / ("run-" + std::to_string(++runs_) + ".txt");
    command.output_file = output_;
    command.remove_env("VARNEL_ROOT");
    command.remove_env("VARNEL_BASE");
    command.set_env("LOCALAPPDATA", appdata_.native());
    auto process = vn_sys::Process::start(command);
    EXPECT_TRUE(process) << (process ? "" : process.error().text());
    if (!process) return {};
    return finish(*process);
  }

  std::optional<vn_sys::RegistryValue> value(std::string_view name) {
    auto read = vn_sys::read_user_value(k_apps_entry_key, name);
    return read ? std::optional(*read) : std::nullopt;
  }

  // The entry shows this version and the size of its folder.
  void expect_entry(const std::string& version, const std::string& name) {
    EXPECT_EQ(value("DisplayVersion"), vn_sys::RegistryValue(version));
    EXPECT_EQ(value("InstallLocation"), vn_sys::RegistryValue(vn_sys::path_text(root_)));
    const std::uint32_t kib = vn_launcher::size_in_kib(vn_launcher::folder_size(version_dir(root_, name)));
    EXPECT_EQ(value("EstimatedSize"), vn_sys::RegistryValue(kib));
  }

  void expect_link(const fs::path& link) {
    const auto read = vn_sys::read_shortcut(link);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(vn_sys::path_text(read->target), vn_sys::path_text(root_ / "Varnel.exe"));
    EXPECT_EQ(vn_sys::path_text(read->working_folder), vn_sys::path_text(root_));
  }

  const fs::path appdata_ = folder_.path() / "app data";
  PrefixShell shell_;
  const fs::path& start_menu_ = shell_.start_menu();
  const fs::path& desktop_ = shell_.desktop();
};

TEST_F(IntegrationTest, FirstInstallMakesLinksAndEntryAndUpdatesKeepThemCurrent) {
  put_on_site("1.0.0", "a", build("level one"));
  LaunchResult first = run({});
  ASSERT_EQ(first.exit_code, 0u) << first.log;
  EXPECT_NE(first.log.find("INFO  made " + vn_sys::path_text(start_menu_)), std::string::npos) << first.log;
  EXPECT_NE(first.log.find("INFO  made " + vn_sys::path_text(desktop_)), std::string::npos) << first.log;
  expect_link(start_menu_);
  expect_link(desktop_);
  expect_entry("1.0.0", "1.0.0-a");
  EXPECT_TRUE(state().shortcuts);
  EXPECT_TRUE(state().registered);

  // The person deletes both links; the next update brings back only the
  // Start menu's and shows the new version in the entry.
  ASSERT_TRUE(vn_sys::remove_file(start_menu_));
  ASSERT_TRUE(vn_sys::remove_file(desktop_));
  put_on_site("1.0.1", "b", build(std::string(5000, 'x')));
  const LaunchResult update = run({"--update"});
  ASSERT_EQ(update.exit_code, 0u) << update.log;
  expect_link(start_menu_);
  EXPECT_FALSE(is_there(desktop_));
  expect_entry("1.0.1", "1.0.1-b");

  // Quiet runs leave the shell alone.
  ASSERT_TRUE(vn_sys::remove_file(start_menu_));
  ASSERT_TRUE(vn_sys::remove_user_key(k_apps_entry_key));
  put_on_site("1.0.2", "c", build("level three"));
  const LaunchResult quiet = run({"--update"}, /*quiet=*/true);
  ASSERT_EQ(quiet.exit_code, 0u) << quiet.log;
  EXPECT_EQ(state().current, "1.0.2-c");
  EXPECT_FALSE(is_there(start_menu_));
  EXPECT_FALSE(value("DisplayVersion").has_value());
}

}  // namespace
