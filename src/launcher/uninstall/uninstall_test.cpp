#include "launcher/uninstall/uninstall.h"

#include <gtest/gtest.h>

#include "launcher/messages.h"
#include "launcher/uninstall/remove_folder.h"
#include "recording_ui.h"
#include "sys/env.h"
#include "sys/file_testing.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::from_utf8;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

CommandLine parsed(std::vector<vn_sys::OsString> args) {
  auto cl = parse_command_line(args);
  EXPECT_TRUE(cl) << cl.error();
  return cl.value_or(CommandLine{});
}

void make_install_folder(const fs::path& root) {
  ASSERT_TRUE(vn_sys::create_folders(root / "versions" / "1.0.0-a"));
  write_text(root / "install.json", "{}");
}

TEST(Uninstall, TheCopyIsStartedWithTheFolderThePidAndTheMode) {
  const fs::path temp = fs::path("tmp") / "t";
  const fs::path copy = removal_copy_path(temp, 4242);
  EXPECT_EQ(copy, temp / "Varnel-remove-4242.exe");
  const fs::path root = fs::path("games") / "Varnel Games";
  for (const bool quiet : {true, false}) {
    const vn_sys::Command command = removal_command(copy, root, 4242, quiet, temp);
    EXPECT_EQ(command.program, copy);
    vn_sys::OsArgs expected{from_utf8("--remove-folder"), root.native(), from_utf8("--after-pid"),
                            from_utf8("4242")};
    if (quiet) expected.push_back(from_utf8("--quiet"));
    EXPECT_EQ(command.args, expected);
    EXPECT_EQ(command.working_folder, temp);
    EXPECT_EQ(command.output, quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard);
    EXPECT_FALSE(command.output_file);
    EXPECT_TRUE(command.env_edits.empty());
  }
}

// Every way the asking launcher refuses or stops before it copies itself;
// none of them touches the folder.
TEST(Uninstall, RefusesOrStopsBeforeAnythingIsCopied) {
  const TempFolder folder;
  const fs::path installed = folder / "installed";
  const fs::path half = folder / "half";
  make_install_folder(installed);
  ASSERT_TRUE(vn_sys::create_folders(half));
  write_text(half / "install.json", "{}");
  const fs::path default_root = folder / "appdata" / "Varnel";
  make_install_folder(default_root);

  const struct {
    const char* what;
    std::vector<vn_sys::OsString> args;
    std::optional<fs::path> root_env;
    std::optional<fs::path> local_app_data;
    ExitCode code;
    std::vector<Message> told;
    std::vector<Message> asked;
  } cases[] = {
      {"no root", {from_utf8("--uninstall")}, std::nullopt, std::nullopt, ExitCode::BadArguments,
       {messages::rejected("%LOCALAPPDATA% is not set: give --root")}, {}},
      {"quiet, root from VARNEL_ROOT", {from_utf8("--uninstall"), from_utf8("--quiet")}, installed,
       std::nullopt, ExitCode::BadArguments,
       {messages::rejected("--uninstall --quiet removes only a folder given with --root")}, {}},
      {"quiet, the default root", {from_utf8("--uninstall"), from_utf8("--quiet")}, std::nullopt,
       folder / "appdata", ExitCode::BadArguments,
       {messages::rejected("--uninstall --quiet removes only a folder given with --root")}, {}},
      {"no versions folder", {from_utf8("--uninstall"), from_utf8("--quiet"), from_utf8("--root"), half.native()},
       std::nullopt, std::nullopt, ExitCode::BadArguments, {messages::nothing_to_remove(half)}, {}},
      {"answered No", {from_utf8("--uninstall")}, std::nullopt, folder / "appdata", ExitCode::Cancelled,
       {}, {messages::remove_question()}},
  };
  for (const auto& c : cases) {
    Environment env;
    env.exe_path = folder / "bin" / "Varnel.exe";
    if (c.root_env) env.root_env = c.root_env->native();
    if (c.local_app_data) env.local_app_data = c.local_app_data->native();
    RecordingUi ui;
    EXPECT_EQ(uninstall(parsed(c.args), env, ui), c.code) << c.what;
    EXPECT_EQ(ui.told, c.told) << c.what;
    EXPECT_EQ(ui.asked, c.asked) << c.what;
  }
  EXPECT_TRUE(vn_sys::file_info(installed / "install.json"));
  EXPECT_TRUE(vn_sys::file_info(default_root / "versions" / "1.0.0-a"));
  const auto temp = vn_sys::temp_folder();
  ASSERT_TRUE(temp);
  EXPECT_FALSE(vn_sys::file_info(removal_copy_path(*temp, vn_sys::current_process_id())));
}

TEST(RemoveFolder, TheMovedFolderIsNamedAfterTheFolderAndThePid) {
  const fs::path games = fs::path("games");
  EXPECT_EQ(removing_path(games / "Varnel", 42), games / "Varnel.removing-42");
  EXPECT_EQ(removing_path(games / from_utf8("Vär nel"), 7), games / from_utf8("Vär nel.removing-7"));
  EXPECT_EQ(removing_path(games / "", 42), std::nullopt);
}

TEST(RemoveFolder, RefusesWhatIsNoInstallFolder) {
  const TempFolder folder;
  const fs::path drive_root = folder.path().root_path();
  for (const fs::path& given : {drive_root, folder / "missing"}) {
    RecordingUi ui;
    const std::atomic<bool> cancel{false};
    const CommandLine cl = parsed({from_utf8("--remove-folder"), given.native(), from_utf8("--quiet")});
    EXPECT_EQ(remove_folder(cl, ui, cancel), ExitCode::BadArguments);
    EXPECT_EQ(ui.told, std::vector<Message>{messages::nothing_to_remove(given)});
  }
}

}  // namespace
}  // namespace vn_launcher
