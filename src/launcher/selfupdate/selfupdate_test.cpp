#include "launcher/selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sys/file_testing.h"
#include "sys/process.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/stage_testing.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vn_sys::path_text;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;
using vn_update::testing::is_there;

std::string copy_of(std::uint32_t pid) { return "Varnel.exe.new-" + std::to_string(pid); }

// What a launcher's replacement and its killed copies leave goes at the next
// start; copies of launchers that still run, and files of other names, stay.
TEST(RemoveReplacedLauncher, RemovesTheOldLauncherAndCopiesOfEndedLaunchers) {
  TempFolder root;
  vn_sys::Command quick;
  quick.program = VARNEL_FAKEGAME;
  quick.arg("--no-watch").arg("--exit").arg("0");
  auto ended = vn_sys::Process::start(quick);
  ASSERT_TRUE(ended) << ended.error().text();
  ASSERT_TRUE(ended->wait());
  vn_sys::Command slow;
  slow.program = VARNEL_FAKEGAME;
  slow.arg("--no-watch").arg("--run-for").arg("60000");
  auto running = vn_sys::Process::start(slow);
  ASSERT_TRUE(running) << running.error().text();

  const std::vector<std::string> gone = {"Varnel.exe.old", copy_of(ended->id())};
  const std::vector<std::string> kept = {"Varnel.exe", "Varnel.exe.new", copy_of(running->id()),
                                         copy_of(vn_sys::current_process_id()), "Varnel.exe.new-12a",
                                         "Varnel.exe.new-", "Varnel.exe.new-99999999999"};
  for (const auto& name : gone) write_text(root.path() / name, name);
  for (const auto& name : kept) write_text(root.path() / name, name);

  vn_update::log::Capture capture;
  remove_replaced_launcher(root.path());
  ASSERT_TRUE(running->kill());
  ASSERT_TRUE(running->wait());

  for (const auto& name : gone) EXPECT_FALSE(is_there(root.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(is_there(root.path() / name)) << name;
  std::vector<std::string> lines = capture.lines();
  std::ranges::sort(lines);
  std::vector<std::string> expected;
  for (const auto& name : gone) expected.push_back("INFO removed " + path_text(root.path() / name));
  const std::string pid = std::to_string(vn_sys::current_process_id());
  expected.push_back("INFO update.lock taken by process " + pid);
  expected.push_back("INFO update.lock released by process " + pid);
  std::ranges::sort(expected);
  EXPECT_EQ(lines, expected);
}

// The one before goes only under the lock: while another launcher holds it,
// everything stays for a later run.
TEST(RemoveReplacedLauncher, LeavesTheOldLauncherWhileTheLockIsHeld) {
  TempFolder root;
  write_text(root.path() / "Varnel.exe.old", "before");
  auto held = vn_update::take_lock(root.path(), std::chrono::seconds(600));
  ASSERT_TRUE(held);
  remove_replaced_launcher(root.path());
  EXPECT_TRUE(is_there(root.path() / "Varnel.exe.old"));
  held->release();
  remove_replaced_launcher(root.path());
  EXPECT_FALSE(is_there(root.path() / "Varnel.exe.old"));
}

// A Varnel.exe.old that something holds (a virus scanner, the launcher
// still running from it) is tried again for 2 s: it goes once the holder
// lets go within them, and stays for a later run when it does not.
TEST(RemoveReplacedLauncher, TriesTheOldLauncherAgainWhileItIsHeld) {
  const struct {
    std::chrono::milliseconds held;
    bool gone;
  } cases[] = {{300ms, true}, {3500ms, false}};
  for (const auto& c : cases) {
    TempFolder root;
    const fs::path old = root.path() / "Varnel.exe.old";
    write_text(old, "before");
    auto held = vn_sys::File::open(old, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                   vn_sys::ShareRead | vn_sys::ShareWrite);
    ASSERT_TRUE(held);
    std::thread let_go([&, file = std::move(*held)]() mutable {
      std::this_thread::sleep_for(c.held);
      file.close();
    });
    vn_update::log::Capture capture;
    const auto start = std::chrono::steady_clock::now();
    remove_replaced_launcher(root.path());
    const auto took = std::chrono::steady_clock::now() - start;
    let_go.join();
    EXPECT_EQ(!is_there(old), c.gone) << c.held.count();
    if (c.gone) {
      EXPECT_TRUE(capture.contains("INFO removed " + path_text(old)));
      EXPECT_LT(took, 2s);
    } else {
      EXPECT_TRUE(capture.contains("INFO " + path_text(old) + " stays for next time: "));
      EXPECT_GE(took, 2s);
    }
  }
}

// Leftover part files of the website's launcher: those of other entries and
// of the naming before part files carried their hash go; the entry's own
// stays to be taken up, and so do files of other shapes.
TEST(RemoveLauncherParts, KeepsOnlyTheEntrysOwnPart) {
  const std::string keep(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    std::string keep_sha256;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {keep, {"Varnel.exe.new", "Varnel.exe.new." + other}, {"Varnel.exe.new." + keep, "Varnel.exe.new-12", "Varnel.exe"}},
      {"", {"Varnel.exe.new", "Varnel.exe.new." + other, "Varnel.exe.new." + keep}, {"Varnel.exe.new-12", "Varnel.exe"}},
  };
  for (const Case& c : cases) {
    TempFolder root;
    for (const auto& name : c.gone) write_text(root.path() / name, name);
    for (const auto& name : c.kept) write_text(root.path() / name, name);
    remove_launcher_parts(root.path(), c.keep_sha256);
    for (const auto& name : c.gone) EXPECT_FALSE(is_there(root.path() / name)) << name;
    for (const auto& name : c.kept) EXPECT_TRUE(is_there(root.path() / name)) << name;
  }
  EXPECT_EQ(launcher_part_path("root", keep), fs::path("root") / ("Varnel.exe.new." + keep));
}

}  // namespace
}  // namespace vn_launcher
