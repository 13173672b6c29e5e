/*
 * Lays out small files in a temporary root folder, calls the functions that read, compare, swap
 * and put back Varnel.exe, and reads the folder again. The short contents, such as "before" and
 * "new", show which file ended up under which name. Failures come from a source that is missing or
 * from a file held open with limited sharing, and the log capture checks the lines a swap leaves.
 * One test swaps a program that is really running.
 */
#include "launcher/selfupdate/launcher_copy.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "sys/process.h"
#include "update/log.h"
#include "update/version_marker.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using vn_sys::path_text;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// Short waits: the launcher's 10 s would only make the failing cases slow.
constexpr SwapTimes k_short{200ms, 300ms, 200ms};

// A failed read gives the error's text in angle brackets, so a comparison of contents fails with
// the reason in its output.
std::string read(const fs::path& path) {
  auto bytes = vn_sys::read_file(path);
  return bytes ? *bytes : "<" + bytes.error().text() + ">";
}

// An error of any kind counts as not there, not just a missing file.
bool is_there(const fs::path& path) { return vn_sys::file_info(path).has_value(); }

// The hold lasts as long as the returned File, so callers keep it in a local until their last
// check. Without delete sharing, Windows refuses to rename or delete the file meanwhile. If the
// open fails, the test is marked failed and goes on with an empty File.
vn_sys::File hold(const fs::path& path, unsigned share) {
  auto file = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting, share);
  EXPECT_TRUE(file) << path_text(path);
  return file ? std::move(*file) : vn_sys::File();
}

// The NUL is added as a char because a literal would be cut off at it. It ends the version: for
// "2.0.1" the reader must return those five characters and not the " more" behind them.
std::string launcher_bytes(std::string_view version) {
  return "MZ code "s + std::string(vn_update::k_version_marker) + std::string(version) + '\0' + " more";
}

// No file, a marker and a file without a marker give three different answers, so an absent
// launcher is not mixed up with one whose version can't be told.
TEST(InstalledLauncherVersion, ReadsTheMarkerOrSaysWhy) {
  TempFolder root;
  EXPECT_EQ(installed_launcher_version(root.path()), k_no_launcher_there);
  write_text(root / "Varnel.exe", launcher_bytes("2.0.1"));
  EXPECT_EQ(installed_launcher_version(root.path()), "2.0.1");
  write_text(root / "Varnel.exe", "MZ no marker");
  EXPECT_EQ(installed_launcher_version(root.path()), k_unknown_launcher);

  ASSERT_TRUE(vn_sys::remove_file(root / "Varnel.exe"));
  // A folder under the launcher's name exists but can't be read as a file. The answer must be
  // unknown, not absent, with one warning that gives the reason.
  ASSERT_TRUE(vn_sys::create_folders(root / "Varnel.exe"));
  vn_update::log::Capture capture;
  EXPECT_EQ(installed_launcher_version(root.path()), k_unknown_launcher);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("WARN " + path_text(root / "Varnel.exe") +
                                             " could not be read: "))
      << capture.lines()[0];
}

// Both files hold the same two bytes, so only their paths can tell them apart.
TEST(IsInstalledLauncher, ComparesTheFilesFinalPaths) {
  TempFolder root;
  ASSERT_TRUE(vn_sys::create_folders(root / "sub"));
  // Two paths that both lead nowhere must not count as the same file.
  EXPECT_FALSE(is_installed_launcher(root / "Varnel.exe", root.path()));  // neither exists
  write_text(root / "Varnel.exe", "MZ");
  write_text(root / "sub" / "Varnel.exe", "MZ");
  EXPECT_TRUE(is_installed_launcher(root / "Varnel.exe", root.path()));
  // This spelling differs from the root's path as text but leads to the same file, so comparing
  // the text alone would give the wrong answer.
  EXPECT_TRUE(is_installed_launcher(root / "sub" / ".." / "Varnel.exe", root.path()));
  EXPECT_FALSE(is_installed_launcher(root / "sub" / "Varnel.exe", root.path()));
  EXPECT_FALSE(is_installed_launcher(root / "missing.exe", root.path()));
}

// With nothing to set aside there is no Varnel.exe.old afterwards, and no line is logged.
TEST(PutInPlace, WithoutAnInstalledLauncherOnlyRenames) {
  TempFolder root;
  write_text(root / "Varnel.exe.new", "new");
  vn_update::log::Capture capture;
  ASSERT_TRUE(put_in_place(root.path(), root / "Varnel.exe.new", k_short));
  EXPECT_EQ(read(root / "Varnel.exe"), "new");
  EXPECT_FALSE(is_there(root / "Varnel.exe.new"));
  EXPECT_FALSE(is_there(root / "Varnel.exe.old"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(PutInPlace, TheOneBeforeBecomesOld) {
  TempFolder root;
  write_text(root / "Varnel.exe", "before");
  write_text(root / "Varnel.exe.old", "older still");
  write_text(root / "Varnel.exe.new", "new");
  vn_update::log::Capture capture;
  ASSERT_TRUE(put_in_place(root.path(), root / "Varnel.exe.new", k_short));
  EXPECT_EQ(read(root / "Varnel.exe"), "new");
  EXPECT_EQ(read(root / "Varnel.exe.old"), "before");
  EXPECT_FALSE(is_there(root / "Varnel.exe.new"));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO " + path_text(root / "Varnel.exe") +
                                                      " is in place, the one before is " +
                                                      path_text(root / "Varnel.exe.old")});
}

// The first rename, Varnel.exe to Varnel.exe.old, is the one that fails here, so both files must
// still have their names and contents.
TEST(PutInPlace, AnInstalledLauncherHeldWithoutDeleteSharingStays) {
  TempFolder root;
  write_text(root / "Varnel.exe", "before");
  write_text(root / "Varnel.exe.new", "new");
  const vn_sys::File held = hold(root / "Varnel.exe", vn_sys::ShareRead | vn_sys::ShareWrite);
  const auto placed = put_in_place(root.path(), root / "Varnel.exe.new", k_short);
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().text().starts_with("could not rename " + path_text(root / "Varnel.exe") +
                                                " to " + path_text(root / "Varnel.exe.old") + ": "))
      << placed.error().text();
  EXPECT_EQ(read(root / "Varnel.exe"), "before");
  EXPECT_EQ(read(root / "Varnel.exe.new"), "new");
}

// The old file has to go before Varnel.exe can take its name. Failing at that point leaves the
// installed launcher untouched.
TEST(PutInPlace, AnOldFileThatCannotGoStopsTheSwap) {
  TempFolder root;
  write_text(root / "Varnel.exe", "before");
  write_text(root / "Varnel.exe.old", "older");
  write_text(root / "Varnel.exe.new", "new");
  const vn_sys::File held = hold(root / "Varnel.exe.old", vn_sys::ShareRead);
  const auto placed = put_in_place(root.path(), root / "Varnel.exe.new", k_short);
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().text().starts_with(path_text(root / "Varnel.exe.old") +
                                                " could not be removed: "))
      << placed.error().text();
  EXPECT_EQ(read(root / "Varnel.exe"), "before");
}

// Here the first rename works and the second fails. Varnel.exe is already Varnel.exe.old by then,
// so it has to be renamed back or the root would be left without a launcher.
TEST(PutInPlace, WhenTheNewFileCannotMoveTheOneBeforeComesBack) {
  TempFolder root;
  write_text(root / "Varnel.exe", "before");
  write_text(root / "Varnel.exe.new", "new");
  // Held without delete sharing: not free within the wait, and not movable.
  const vn_sys::File held = hold(root / "Varnel.exe.new", vn_sys::ShareRead | vn_sys::ShareWrite);
  vn_update::log::Capture capture;
  const auto start = std::chrono::steady_clock::now();
  const auto placed = put_in_place(root.path(), root / "Varnel.exe.new", k_short);
  // Only a lower bound is checked: both waits must be used up before the swap gives up, and a busy
  // machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, k_short.free_wait + k_short.new_file_budget);
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().text().starts_with("could not rename " +
                                                path_text(root / "Varnel.exe.new") + " to "))
      << placed.error().text();
  EXPECT_EQ(read(root / "Varnel.exe"), "before");
  EXPECT_FALSE(is_there(root / "Varnel.exe.old"));
  // The warning ends with the same text the caller gets, so the log also tells why the swap
  // failed.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"WARN " + path_text(root / "Varnel.exe") +
                                                      " is back: " + placed.error().text()});
}

// What the self-update meets: the launcher that swaps is the installed one,
// still running. Windows renames a running program but never deletes it.
TEST(PutInPlace, SwapsARunningLauncher) {
  TempFolder root;
  ASSERT_TRUE(vn_sys::copy_file(VARNEL_FAKE_LAUNCHER, root / "Varnel.exe"));
  vn_sys::Command command;
  command.program = root / "Varnel.exe";
  // The sleep far outlasts the swap, so the program is still running when its file is renamed. The
  // kill at the end cuts it short.
  command.arg("--root").os_arg(root.path().native()).arg("--say").arg("--sleep").arg("30000");
  command.no_window = true;
  auto running = vn_sys::Process::start(command);
  ASSERT_TRUE(running) << running.error().text();
  // Waits up to 1000 times 10 ms for the program's sign that it runs. Swapping earlier could meet
  // a file that is not in use yet.
  for (int i = 0; i < 1000 && !is_there(root / "launcher.ok"); ++i) std::this_thread::sleep_for(10ms);

  write_text(root / "Varnel.exe.new", "new");
  const auto placed = put_in_place(root.path(), root / "Varnel.exe.new", k_short);
  // An EXPECT and not an ASSERT: the test must reach the kill and the wait below even when the
  // swap failed, or the program would outlive it.
  EXPECT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(read(root / "Varnel.exe"), "new");
  EXPECT_TRUE(is_there(root / "Varnel.exe.old"));
  (void)running->kill();
  (void)running->wait();
}

TEST(CopySelfIntoPlace, CopiesTheProgramAndKeepsTheOneBefore) {
  TempFolder root;
  TempFolder elsewhere;
  write_text(elsewhere / "Varnel.exe", launcher_bytes("1.0.14"));
  write_text(root / "Varnel.exe", launcher_bytes("1.0.2"));
  ASSERT_TRUE(copy_self_into_place(root.path(), elsewhere / "Varnel.exe", k_short));
  EXPECT_EQ(installed_launcher_version(root.path()), "1.0.14");
  EXPECT_EQ(read(root / "Varnel.exe.old"), launcher_bytes("1.0.2"));
  const auto entries = vn_sys::list_folder(root.path());
  ASSERT_TRUE(entries);
  // Just Varnel.exe and Varnel.exe.old; a copy left under a name of its own would make three.
  EXPECT_EQ(entries->size(), 2u);  // no copy left on its way
}

// Fails in two places: first the source is missing, so the copy can't be made, then the copy is
// made but can't be swapped in.
TEST(CopySelfIntoPlace, LeavesNoCopyWhenItFails) {
  TempFolder root;
  TempFolder elsewhere;
  const auto missing = copy_self_into_place(root.path(), elsewhere / "Varnel.exe", k_short);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("could not copy " +
                                                 path_text(elsewhere / "Varnel.exe") + " to "))
      << missing.error().text();

  write_text(elsewhere / "Varnel.exe", launcher_bytes("1.0.14"));
  write_text(root / "Varnel.exe", launcher_bytes("1.0.2"));
  // Read sharing lets the version be read below, while the missing delete sharing blocks the
  // rename.
  const vn_sys::File held = hold(root / "Varnel.exe", vn_sys::ShareRead);
  ASSERT_FALSE(copy_self_into_place(root.path(), elsewhere / "Varnel.exe", k_short));
  EXPECT_EQ(installed_launcher_version(root.path()), "1.0.2");
  const auto entries = vn_sys::list_folder(root.path());
  ASSERT_TRUE(entries);
  // Only Varnel.exe is left, so the copy made for the swap was removed again.
  EXPECT_EQ(entries->size(), 1u);
}

TEST(PutBackBefore, MakesTheOldFileTheInstalledOne) {
  TempFolder root;
  // An empty root has nothing to put back, and that must be reported as a failure.
  EXPECT_FALSE(put_back_before(root.path(), k_short));
  write_text(root / "Varnel.exe", "failed");
  write_text(root / "Varnel.exe.old", "before");
  vn_update::log::Capture capture;
  // The old file is moved, not copied: "before" replaces "failed", and the name Varnel.exe.old is
  // free afterwards.
  ASSERT_TRUE(put_back_before(root.path(), k_short));
  EXPECT_EQ(read(root / "Varnel.exe"), "before");
  EXPECT_FALSE(is_there(root / "Varnel.exe.old"));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO " + path_text(root / "Varnel.exe") +
                                                      " is the one before again"});
}

}  // namespace
}  // namespace vn_launcher
