/*
 * Exercises both halves of the uninstall: the command that starts the removal copy, the refusals
 * of uninstall(), and what remove_folder() deletes or leaves. Most tests build a small install
 * inside a TempFolder and run the real function on it in the test's own process, with a
 * RecordingUi that keeps what was told and asked. Results are judged by the exit code, the
 * recorded messages and the files left on disk. The removal copy itself is never started here.
 */
#include "launcher/uninstall/uninstall.h"

#include <gtest/gtest.h>

#include "launcher/messages.h"
#include "launcher/uninstall/install_folder.h"
#include "launcher/uninstall/remove_folder.h"
#include "recording_ui.h"
#include "sys/env.h"
#include "sys/file_testing.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using vn_sys::from_utf8;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// A failed parse is recorded as a failure and gives back a default CommandLine, so the caller
// never reads a value that is not there.
CommandLine parsed(std::vector<vn_sys::OsString> args) {
  auto cl = parse_command_line(args);
  EXPECT_TRUE(cl) << cl.error();
  return cl.value_or(CommandLine{});
}

// Creates the file and the folders it lies in.
void put(const fs::path& path, std::string_view content) {
  // ASSERT_TRUE returns from put alone; the test that called it carries on, with the failure
  // recorded.
  ASSERT_TRUE(vn_sys::create_folders(path.parent_path()));
  write_text(path, content);
}

// The smallest install these tests need: one version folder with a manifest and a game file, and
// an install.json naming that version as current. The name in install.json and the folder under
// versions have to stay the same.
void make_install_folder(const fs::path& root) {
  put(root / "versions" / "1.0.0-a" / "manifest.json", "{}");
  put(root / "versions" / "1.0.0-a" / "game.exe", "game");
  put(root / "install.json",
             vn_update::install_state_text(vn_update::InstallState{.current = "1.0.0-a"}));
}

// removal_command only fills in a Command and starts nothing, so the relative paths here need not
// exist.
TEST(Uninstall, TheCopyIsStartedWithTheFolderThePidAndTheMode) {
  const fs::path temp = fs::path("tmp") / "t";
  const fs::path copy = removal_copy_path(temp, 4242);
  EXPECT_EQ(copy, temp / "Varnel-remove-4242.exe");
  const fs::path root = fs::path("games") / "Varnel Games";
  for (const bool quiet : {true, false}) {
    // Declared before the command because command.hand_over points at it and must not outlive it.
    const auto asker = vn_sys::ProcessHandOver::of_this_process();
    ASSERT_TRUE(asker);
    const vn_sys::Command command = removal_command(copy, root, 4242, quiet, temp, *asker);
    EXPECT_EQ(command.program, copy);
    vn_sys::OsArgs expected{from_utf8("--remove-folder"), root.native(), from_utf8("--after-pid"),
                            from_utf8("4242")};
    // Windows hands a handle on this launcher over; POSIX has none.
    if (const auto handle = asker->value()) {
      // The arguments are compared as one list, so the order counts: the handle follows the pid
      // and comes before the quiet arguments.
      expected.push_back(from_utf8("--after-handle"));
      expected.push_back(from_utf8(std::to_string(*handle)));
      EXPECT_EQ(command.hand_over, &*asker);
    } else {
      EXPECT_EQ(command.hand_over, nullptr);
    }
    if (quiet) {
      expected.push_back(from_utf8("--quiet"));
      expected.push_back(from_utf8("--asker-waits"));
    }
    EXPECT_EQ(command.args, expected);
    EXPECT_EQ(command.working_folder, temp);
    EXPECT_EQ(command.output, quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard);
    // removal_command sets neither of these, so both must still be as a new Command has them.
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
  // Has the state file but no versions folder, so install.json alone must not be enough to pass
  // for an install.
  write_text(half / "install.json", "{}");
  const fs::path default_root = folder / "appdata" / "Varnel";
  // With LOCALAPPDATA set to folder/appdata, the default root is this Varnel folder. It is a
  // complete install, so the case answered with No gets as far as the question.
  make_install_folder(default_root);

  // One row per way to stop. An absent root_env or local_app_data leaves that field of the
  // Environment unset. The quiet rows without --root point at complete installs, so their refusal
  // comes from where the root was found and not from what the folder holds.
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
    // No such file is ever made. A case that wrongly went on to copy the program would end with
    // NotWritable instead of the code it expects.
    env.exe_path = folder / "bin" / "Varnel.exe";
    if (c.root_env) env.root_env = c.root_env->native();
    if (c.local_app_data) env.local_app_data = c.local_app_data->native();
    RecordingUi ui;
    EXPECT_EQ(uninstall(parsed(c.args), env, ui), c.code) << c.what;
    EXPECT_EQ(ui.told, c.told) << c.what;
    EXPECT_EQ(ui.asked, c.asked) << c.what;
  }
  // Both complete installs must have outlived all the cases.
  EXPECT_TRUE(vn_sys::file_info(installed / "install.json"));
  EXPECT_TRUE(vn_sys::file_info(default_root / "versions" / "1.0.0-a"));
  const auto temp = vn_sys::temp_folder();
  ASSERT_TRUE(temp);
  // uninstall() builds the copy's path from the same temporary folder and process id, so a copy
  // made by one of the cases would be found under this name.
  EXPECT_FALSE(vn_sys::file_info(removal_copy_path(*temp, vn_sys::current_process_id())));
}

// A drive's root and a folder that does not exist are both turned down, and the message names the
// path as it was given.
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

// Runs the second half directly in the test process. Without --after-pid there is no asking
// launcher to wait for, and the cancel flag stays unset.
ExitCode remove_quietly(const fs::path& root, RecordingUi& ui) {
  const std::atomic<bool> cancel{false};
  return remove_folder(parsed({from_utf8("--remove-folder"), root.native(), from_utf8("--quiet")}), ui, cancel);
}

// Only what the launcher made goes; a person's files, also those among
// the launcher's own folders, stay with their bytes, and so does the folder
// that holds them.
TEST(RemoveFolder, RemovesOnlyWhatTheLauncherMade) {
  // 64 letters and .bin, the form of name that is removed from downloads, whereas photo.jpg in the
  // same folder has to stay.
  const std::string object = std::string(64, 'a') + ".bin";
  const struct {
    const char* what;
    // Paths below the root. Each file gets its own path as content, so reading it back shows both
    // that it is there and that its bytes are unchanged.
    std::vector<const char*> persons;
  } cases[] = {
      {"nothing else", {}},
      {"a file beside", {"notes.txt"}},
      {"a folder beside", {"Saves/slot1.sav"}},
      {"in downloads", {"downloads/photo.jpg"}},
      {"in logs", {"logs/diary.txt"}},
      {"in versions", {"versions/Saves/slot1.sav", "versions/readme.txt"}},
      {"named like the launcher's in another case", {"Downloads/photo.jpg", "VERSIONS/Saves/slot1.sav"}},
  };
  for (const auto& c : cases) {
    const TempFolder folder;
    const fs::path root = folder / "Varnel";
    make_install_folder(root);
    put(root / "downloads" / object, "object");
    put(root / "logs" / "launcher.log", "log");
    put(root / "Varnel.exe", "launcher");
    // A half-made version goes as well, although install.json does not name it.
    put(root / "versions" / "1.1.0-b.partial" / "a.txt", "half");
    // In the last case Downloads is the launcher's own downloads folder where names ignore case,
    // and a separate folder where they do not. The person's files must stay in both.
    for (const char* person : c.persons) put(root / person, person);

    RecordingUi ui;
    EXPECT_EQ(remove_quietly(root, ui), ExitCode::Done) << c.what;
    for (const char* person : c.persons) {
      // A missing file reads as "(gone)", which differs from every path in the table and so fails
      // with a clear text.
      EXPECT_EQ(vn_sys::read_file(root / person).value_or("(gone)"), person) << c.what;
    }
    for (const char* own : {"install.json", "Varnel.exe", "versions/1.0.0-a", "versions/1.1.0-b.partial",
                            "logs/launcher.log"}) {
      EXPECT_FALSE(vn_sys::file_info(root / own)) << c.what << ": " << own;
    }
    EXPECT_FALSE(vn_sys::file_info(root / "downloads" / object)) << c.what;
    // The root itself goes only when nothing of a person's is left in it, and the message tells
    // the two outcomes apart.
    if (c.persons.empty()) {
      EXPECT_FALSE(vn_sys::file_info(root)) << c.what;
      EXPECT_EQ(ui.told, std::vector<Message>{messages::removed()});
    } else {
      EXPECT_EQ(ui.told, std::vector<Message>{messages::removed_others_stay(root)}) << c.what;
      const auto left = vn_sys::list_folder(root);
      ASSERT_TRUE(left);
      // rfind with position 0 gives 0 only when the name starts with "removing-". No entry with
      // such a name may be left beside the person's files.
      for (const auto& entry : *left) EXPECT_NE(vn_sys::path_text(entry.name).rfind("removing-", 0), 0u) << c.what;
    }
  }
}

// A file of the install in use leaves the install whole and in place.
TEST(RemoveFolder, AFileInUseLeavesTheInstallWhole) {
  const TempFolder folder;
  const fs::path root = folder / "Varnel";
  make_install_folder(root);
  put(root / "logs" / "launcher.log", "log");
  // Shares reading only, so on Windows the file can be neither deleted nor renamed while holder is
  // open. holder must therefore live past the removal.
  auto holder = vn_sys::File::open(root / "versions" / "1.0.0-a" / "game.exe", vn_sys::Access::Read,
                                   vn_sys::Disposition::OpenExisting, vn_sys::ShareRead);
  ASSERT_TRUE(holder) << holder.error().text();
  RecordingUi ui;
  EXPECT_EQ(remove_quietly(root, ui), ExitCode::Busy);
  EXPECT_EQ(ui.told, std::vector<Message>{messages::close_to_remove()});
  EXPECT_TRUE(is_install_folder(root));
  // The log is not in use itself; that it is still there shows that one busy file keeps the rest
  // from being deleted too.
  EXPECT_EQ(vn_sys::read_file(root / "logs" / "launcher.log").value_or(""), "log");
  const auto left = vn_sys::list_folder(root);
  ASSERT_TRUE(left);
  // An exact count also rules out an entry left over from the attempt.
  EXPECT_EQ(left->size(), 3u);  // install.json, logs, versions
}

}  // namespace
}  // namespace vn_launcher
