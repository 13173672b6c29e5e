// The launcher installs only into a folder of its own, and wherever it
// keeps its own files it removes only what it put there.
#include <algorithm>

#include "launcher/messages.h"
#include "road_test.h"
#include "unwritable_folder.h"

namespace {

using namespace vn_e2e;

// Everything below a folder with its content ("/" after a folder), to tell
// that nothing was added, changed or taken away.
std::vector<std::string> tree_with_content(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const std::string name = vn_sys::path_text(fs::relative(entry.path(), folder));
    out.push_back(entry.is_directory() ? name + "/" : name + "=" + read_text(entry.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void put(const fs::path& path, const std::string& content) {
  ASSERT_TRUE(vn_sys::create_folders(path.parent_path()));
  vn_sys::testing::write_text(path, content);
}

TEST_F(RoadTest, AFolderHoldingAPersonsFilesIsRefusedAndLeftAsItWas) {
  put_on_site("1.0.0", "a", build("level one"));
  const std::vector<std::vector<std::string>> cases = {
      {"Downloads/photo.jpg", "versions/Saves/slot1.sav"},
      {"notes.txt"},
      {"logs/diary.txt"},
  };
  for (const auto& persons : cases) {
    (void)vn_sys::remove_tree(root_);
    for (const auto& person : persons) put(root_ / person, "a person's " + person);
    const auto before = tree_with_content(root_);
    const LaunchResult run = launch(with_base({"--update"}));
    EXPECT_EQ(run.exit_code, 7u) << persons[0];
    // The message, and on the error output that no log was written.
    EXPECT_EQ(run.output, "no log was written: " + vn_sys::path_text(root_) + " already holds other files\n" +
                              vn_launcher::messages::not_own_folder(root_).text + "\n")
        << persons[0];
    EXPECT_EQ(tree_with_content(root_), before) << persons[0] << ": nothing is written there, not even the log";
  }
  EXPECT_TRUE(objects_requested().empty());
}

TEST_F(RoadTest, AnEmptyFolderIsInstalled) {
  ASSERT_TRUE(vn_sys::create_folders(root_));
  put_on_site("1.0.0", "a", build("level one"));
  const LaunchResult run = launch(with_base({"--no-start"}));
  EXPECT_EQ(run.exit_code, 0u) << run.output << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
}

// An install the person cannot write (installed by someone else, or made
// read-only) is no other update running: exit 7 with its message.
TEST_F(RoadTest, AnInstallThatCannotBeWrittenEndsWithNotWritable) {
  installed("1.0.0", "a", build("level one"));
  put_on_site("1.1.0", "b", build("level two"));
  // The logs folder stays writable, as after any earlier run: the log tells.
  ASSERT_TRUE(vn_sys::create_folders(logs_dir(root_)));
  const UnwritableFolder unwritable(root_);
  if (!unwritable.ok()) GTEST_SKIP() << "no way here to make a folder refuse new files";
  const LaunchResult run = launch(with_base({"--update", "--no-start"}));
  EXPECT_EQ(run.exit_code, 7u) << run.output << run.log;
  EXPECT_NE(run.log.find("ERROR the install folder could not be locked: "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("another update is running"), std::string::npos) << run.log;
  EXPECT_NE(run.output.find("Varnel could not write to "), std::string::npos) << run.output;
  EXPECT_EQ(state().current, "1.0.0-a");
}

// A portable launcher keeps the game in the folder Varnel-data beside it.
TEST_F(RoadTest, APortableFolderIsInstalled) {
  put_on_site("1.0.0", "a", build("level one"));
  const fs::path portable = folder_.path() / "portable";
  ASSERT_TRUE(vn_sys::create_folders(portable));
  const fs::path program = portable / fs::path(VARNEL_LAUNCHER_EXE).filename();
  ASSERT_TRUE(vn_sys::copy_file(VARNEL_LAUNCHER_EXE, program));
  put(portable / "portable.txt", "");
  vn_sys::Command command;
  command.program = program;
  command.arg("--quiet").arg("--no-start").arg("--base").arg(site_.url("/"));
  command.remove_env("VARNEL_ROOT");
  command.output = vn_sys::ChildOutput::Discard;
  auto process = vn_sys::Process::start(command);
  ASSERT_TRUE(process) << process.error().text();
  EXPECT_EQ(process->wait().value_or(255), 0u);
  EXPECT_EQ(read_install_state(portable / "Varnel-data").current, "1.0.0-a");
}

// What a person put among the launcher's downloads and versions survives
// every update, and is named once in each run's log.
TEST_F(RoadTest, APersonsFilesInDownloadsAndVersionsSurviveUpdates) {
  installed("1.0.0", "a", build("level one"));
  put(downloads_dir(root_) / "photo.jpg", "a person's photo");
  put(versions_dir(root_) / "Saves" / "slot1.sav", "a person's save");
  put_on_site("1.1.0", "b", build("level two"));
  const LaunchResult updated = launch(with_base({"--update", "--no-start"}));
  EXPECT_EQ(updated.exit_code, 0u) << updated.output << updated.log;
  EXPECT_EQ(state().current, "1.1.0-b");
  put_on_site("1.2.0", "c", build("level three"));
  const LaunchResult again = launch(with_base({"--update", "--no-start"}));
  EXPECT_EQ(again.exit_code, 0u) << again.output << again.log;
  EXPECT_EQ(state().current, "1.2.0-c");
  EXPECT_FALSE(is_there(version_dir(root_, "1.0.0-a"))) << "the launcher's own spare version goes";

  EXPECT_EQ(read_text(downloads_dir(root_) / "photo.jpg"), "a person's photo");
  EXPECT_EQ(read_text(versions_dir(root_) / "Saves" / "slot1.sav"), "a person's save");
  for (const fs::path& person : {downloads_dir(root_) / "photo.jpg", versions_dir(root_) / "Saves"}) {
    const std::string line = "INFO  " + vn_sys::path_text(person) + " is not Varnel's: left as it is";
    EXPECT_EQ(count_of(again.log, line), 1u) << again.log;
  }
}

}  // namespace
