// Removing Varnel as a person does, from Apps & features: window mode with
// the default root, the question and the copy's message answered through the
// window driver, and the shortcuts and the entry of the test's own Wine
// prefix.
#include <cstdlib>

#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "prefix_shell.h"
#include "sys/registry.h"
#include "uninstall_test.h"
#include "window_driver.h"

namespace {

using namespace vn_e2e;
namespace messages = vn_launcher::messages;
using vn_launcher::k_apps_entry_key;

class UninstallWindowTest : public UninstallTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "window mode needs a display (DISPLAY is not set)";
    shell_.enter();
    if (IsSkipped() || HasFatalFailure()) return;
    // The default root: LOCALAPPDATA is the test's own.
    root_ = appdata_ / "Varnel";
    add_version("1.0.0", "a");
  }

  // The Start menu link starts this root's launcher, the Desktop link
  // another folder's; the entry names `entry_root`.
  void integrate(const fs::path& entry_root) {
    ASSERT_TRUE(vn_sys::make_shortcut(start_menu_, vn_launcher::varnel_shortcut(root_)));
    ASSERT_TRUE(vn_sys::make_shortcut(desktop_, vn_launcher::varnel_shortcut(other_)));
    ASSERT_TRUE(vn_launcher::write_entry(entry_root, "1.0.0", 1));
  }

  std::optional<std::string> entry_location() {
    const auto value = vn_sys::read_user_value(k_apps_entry_key, "InstallLocation");
    if (!value) return std::nullopt;
    return std::get<std::string>(*value);
  }

  // Under a loaded machine Wine has taken over 30 s to show a process's
  // first window; the wait ends as soon as the box is there.
  static constexpr const char* k_box_wait_ms = "60000";

  // The question of the asking launcher, answered.
  void answer(const vn_sys::Process& asking, const std::string& button) {
    const nlohmann::json box = drive_({"box", std::to_string(asking.id()), k_box_wait_ms});
    ASSERT_EQ(box.value("found", false), true) << box.dump();
    EXPECT_EQ(box["title"], "Varnel");
    EXPECT_EQ(box["text"], messages::remove_question().text);
    EXPECT_EQ(box["buttons"], nlohmann::json({"Yes", "No"}));
    EXPECT_EQ(drive_({"press", std::to_string(asking.id()), button})["found"], true);
  }

  PrefixShell shell_;
  const fs::path& start_menu_ = shell_.start_menu();
  const fs::path& desktop_ = shell_.desktop();
  const fs::path other_ = folder_.path() / "Other Varnel";
  WindowDriver drive_{folder_.path()};
};

// Yes: the asking launcher ends at once; its copy removes the folder, the
// link that starts it and the entry when that names it, then says so.
TEST_F(UninstallWindowTest, AnsweredYesTheCopyRemovesTheFolderAndWhatBelongsToIt) {
  for (const bool entry_is_ours : {true, false}) {
    SCOPED_TRACE(entry_is_ours ? "the entry names this folder" : "the entry names another folder");
    if (!is_there(root_)) add_version("1.0.0", "a");
    integrate(entry_is_ours ? root_ : other_);

    vn_sys::Process asking = start({os("--uninstall")});
    const std::uint32_t asking_pid = asking.id();
    answer(asking, "Yes");
    // It ends before anyone has answered the copy.
    EXPECT_EQ(finish(asking).exit_code, 0u);

    const auto copies = processes_running(copy_of(asking_pid));
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = std::to_string(copies[0]);
    const nlohmann::json box = drive_({"box", copy, k_box_wait_ms});
    ASSERT_EQ(box.value("found", false), true) << box.dump();
    EXPECT_EQ(box["text"], messages::removed().text);
    EXPECT_EQ(box["buttons"], nlohmann::json({"OK"}));
    EXPECT_FALSE(is_there(root_));
    EXPECT_EQ(names_in(appdata_), std::vector<std::string>{}) << "no Varnel.removing-{pid} stays";
    EXPECT_FALSE(is_there(start_menu_));
    EXPECT_TRUE(is_there(desktop_));
    if (entry_is_ours) {
      EXPECT_EQ(entry_location(), std::nullopt);
    } else {
      EXPECT_EQ(entry_location(), vn_sys::path_text(other_));
    }
    EXPECT_EQ(drive_({"press", copy, "OK"})["found"], true);
    wait_for_copy(asking_pid);
    EXPECT_TRUE(processes_running(copy_of(asking_pid)).empty());
  }
}

TEST_F(UninstallWindowTest, AnsweredNoNothingIsTouched) {
  integrate(root_);
  const auto before = names_in(root_);
  vn_sys::Process asking = start({os("--uninstall")});
  answer(asking, "No");
  EXPECT_EQ(finish(asking).exit_code, 6u);
  EXPECT_EQ(names_in(root_), before);
  EXPECT_TRUE(is_there(start_menu_));
  EXPECT_TRUE(is_there(desktop_));
  EXPECT_EQ(entry_location(), vn_sys::path_text(root_));
  EXPECT_TRUE(names_in(temp_).empty()) << "no copy was made";
}

}  // namespace
