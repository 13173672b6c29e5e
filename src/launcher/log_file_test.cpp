/*
 * Runs the launcher's log against real files in temporary folders. Most tests open the log, write
 * through vn_update::log as other modules do, close it and read the file back; format_log_line is
 * also checked on its own. The log and its sink are shared by the whole process, so a test that
 * opens the log closes it before it ends.
 */
#include "launcher/log_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "sys/file_testing.h"

namespace vn_launcher {
namespace {

using namespace std::chrono_literals;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;
using vn_update::log::Level;

// A file that cannot be read gives "<missing>", which matches none of the expected texts, so the
// comparison fails and shows why.
std::string read_text(const std::filesystem::path& path) {
  return vn_sys::read_file(path).value_or("<missing>");
}

// One run of the launcher as far as its log goes.
void run_logging(const std::filesystem::path& logs, const std::string& message) {
  // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own checks.
  const auto opened = open_log(logs, LogClock::now());
  ASSERT_TRUE(opened) << opened.error().text();
  vn_update::log::info(message);
  close_log();
}

// getline drops the line feed, and one at the very end starts no further line, so the result has
// one entry for each record.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 1500us is 1500000 ns; adding 500000 and dividing by 1000000 gives 2 ms, hence 0.002. "2.345" has
// 5 characters and gets 4 spaces to reach 9, while "100000.001" has 10 and widens the field
// instead of being cut.
TEST(FormatLogLine, PadsTimeAndLevel) {
  const struct {
    std::chrono::nanoseconds since_start;
    Level level;
    const char* message;
    const char* line;
  } cases[] = {
      {2345ms, Level::Info, "root", "[    2.345s] INFO  root\n"},
      {0ns, Level::Error, "x", "[    0.000s] ERROR x\n"},
      {1500us, Level::Warn, "w", "[    0.002s] WARN  w\n"},
      {61s + 7ms, Level::Debug, "", "[   61.007s] DEBUG \n"},
      {99999999ms, Level::Info, "late", "[99999.999s] INFO  late\n"},
      {100000s + 1ms, Level::Info, "later", "[100000.001s] INFO  later\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.since_start, c.level, c.message), c.line);
}

// Neither "deep" nor "logs" exists at first, so this also shows that open_log makes the parent
// folders.
TEST(LauncherLog, KeepsThreeGenerations) {
  TempFolder root;
  const auto logs = root.path() / "deep" / "logs";
  for (const char* run : {"run 1", "run 2", "run 3"}) run_logging(logs, run);
  EXPECT_NE(read_text(logs / "launcher.log").find("INFO  run 3\n"), std::string::npos);
  EXPECT_NE(read_text(logs / "launcher.1.log").find("INFO  run 2\n"), std::string::npos);
  EXPECT_NE(read_text(logs / "launcher.2.log").find("INFO  run 1\n"), std::string::npos);

  // The fourth rotation deletes run 1's file before it moves the others on, so the folder still
  // holds three files.
  run_logging(logs, "run 4");
  EXPECT_NE(read_text(logs / "launcher.log").find("run 4"), std::string::npos);
  EXPECT_NE(read_text(logs / "launcher.1.log").find("run 3"), std::string::npos);
  EXPECT_NE(read_text(logs / "launcher.2.log").find("run 2"), std::string::npos);
  EXPECT_EQ(vn_sys::list_folder(logs)->size(), 3u);
}

// Debug and trace lie below the Info level that open_log gives the sink, and the last record comes
// after close_log has removed it. That leaves three lines out of six calls.
TEST(LauncherLog, RecordsUpToInfo) {
  TempFolder root;
  const auto opened = open_log(root.path(), LogClock::now());
  ASSERT_TRUE(opened);
  vn_update::log::error("e");
  vn_update::log::warn("w");
  vn_update::log::info("i");
  vn_update::log::debug([] { return std::string("d"); });
  vn_update::log::trace([] { return std::string("t"); });
  close_log();
  vn_update::log::info("after the end");
  const auto lines = lines_of(read_text(root.path() / "launcher.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("s] ERROR e"));
  EXPECT_TRUE(lines[1].ends_with("s] WARN  w"));
  EXPECT_TRUE(lines[2].ends_with("s] INFO  i"));
}

// A version name from install.json or a path may hold a line feed; the
// record still makes one line, and cannot forge a second.
TEST(LauncherLog, OneRecordIsOneLine) {
  // format_log_line copies the message as it is, so the escaping expected here has to happen in
  // vn_update::log before the sink is called. The line feed and the carriage return both come out
  // as a backslash and a letter.
  TempFolder root;
  run_logging(root.path(), "current 1.0.2-b\n[    0.000s] ERROR forged\r");
  const auto lines = lines_of(read_text(root.path() / "launcher.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("s] INFO  current 1.0.2-b\\n[    0.000s] ERROR forged\\r"))
      << lines[0];
}

// rotate goes on after a step that fails: launcher.1.log moves to launcher.2.log, then
// launcher.log stays because of the holder. So this run appends to it as a second line, and no
// launcher.1.log is left.
TEST(LauncherLog, AppendsWhenLauncherLogCannotMove) {
  TempFolder root;
  write_text(root.path() / "launcher.log", "[    0.001s] INFO  earlier run\n");
  write_text(root.path() / "launcher.1.log", "older run\n");
  // Another launcher still has the log open, without delete sharing.
  auto holder = vn_sys::File::open(root.path() / "launcher.log", vn_sys::Access::Read,
                                   vn_sys::Disposition::OpenExisting,
                                   vn_sys::ShareRead | vn_sys::ShareWrite);
  ASSERT_TRUE(holder);
  run_logging(root.path(), "this run");
  holder->close();
  const auto lines = lines_of(read_text(root.path() / "launcher.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[    0.001s] INFO  earlier run");
  EXPECT_TRUE(lines[1].ends_with("s] INFO  this run"));
  EXPECT_EQ(read_text(root.path() / "launcher.2.log"), "older run\n");
  EXPECT_FALSE(vn_sys::file_info(root.path() / "launcher.1.log"));
}

// Launchers started together share launcher.log: while one writes to it, the
// rotation of another must not move it away, or its lines end up in an older
// generation, which a third launcher's rotation then deletes.
TEST(LauncherLog, AnOpenLogCannotBeMovedAwayByAnotherRun) {
  TempFolder root;
  const auto opened = open_log(root.path(), LogClock::now());
  ASSERT_TRUE(opened) << opened.error().text();
  vn_update::log::info("first run");
  const auto moved = vn_sys::rename_replace(root.path() / "launcher.log", root.path() / "launcher.1.log");
  ASSERT_FALSE(moved) << "another run's rotation moved the open log";
  EXPECT_TRUE(moved.error().is_access_trouble()) << moved.error().text();
  // The refused move must leave the open log usable, so one more line is written after it and
  // expected in the same file.
  vn_update::log::info("first run, later");
  close_log();
  const auto lines = lines_of(read_text(root.path() / "launcher.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("s] INFO  first run, later"));
  // The same move works once the log is closed, which shows that the open handle was what held it.
  EXPECT_TRUE(vn_sys::rename_replace(root.path() / "launcher.log", root.path() / "launcher.1.log"))
      << "a closed log moves on";
}

// Two threads with 200 records each must give 400 lines. Each record repeats a single letter 50
// times, so a line mixed from both threads ends in neither pattern.
TEST(LauncherLog, ThreadsWriteWholeLines) {
  TempFolder root;
  ASSERT_TRUE(open_log(root.path(), LogClock::now()));
  const auto writer = [](char name) {
    for (int i = 0; i < 200; ++i) vn_update::log::info(std::string(50, name));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  close_log();
  const auto lines = lines_of(read_text(root.path() / "launcher.log"));
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.ends_with("s] INFO  " + std::string(50, 'a')) ||
                line.ends_with("s] INFO  " + std::string(50, 'b')))
        << line;
  }
}

// The parent of "logs" is a plain file here, so no folder can be made below it. open_log returns
// before it installs a sink, and there is nothing to close.
TEST(LauncherLog, FolderThatCannotBeMadeIsAnError) {
  TempFolder root;
  write_text(root.path() / "file", "x");
  const auto opened = open_log(root.path() / "file" / "logs", LogClock::now());
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace vn_launcher
