/*
 * Runs the whole self-update against a local test site, which serves a fake launcher that is
 * really downloaded, swapped in and started. The fixture sets up the root, its lock and the
 * website's entry, and the arguments it is given reach the fake launcher through the relaunch and
 * decide how it behaves. Tests adjust the entry, the command line or the site before they call
 * run(). An empty result means this launcher goes on with the update, a code means the run ends.
 * The files, the lock, the requests and the log must then agree with that result.
 */
#include "launcher/selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "launcher/messages.h"
#include "launcher/selfupdate/selfupdate.h"
#include "recording_ui.h"
#include "sys/file_testing.h"
#include "sys/env.h"
#include "sys/process.h"
#include "sys/sha256.h"
#include "testsite.h"
#include "update/debug_text.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/own_version.h"
#include "update/version_marker.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using namespace std::chrono_literals;
using namespace std::string_literals;
using vn_sys::path_text;
using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

// Only hashed, moved and compared, not started. The version the self-update compares with comes
// from own_version() and not from these bytes; the tests count on 1.0.14 there.
const std::string k_running_bytes =
    "MZ this launcher "s + std::string(vn_update::k_version_marker) + "1.0.14" + '\0';

// An unreadable file gives its error in angle brackets, which neither equals the expected bytes
// nor parses as a process id.
std::string read(const fs::path& path) {
  auto bytes = vn_sys::read_file(path);
  return bytes ? *bytes : "<" + bytes.error().text() + ">";
}

bool is_there(const fs::path& path) { return vn_sys::file_info(path).has_value(); }

// Used to show that the case of a SHA-256 makes no difference. The cast to unsigned char is needed
// because toupper is undefined for negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A root with a launcher that runs from it (or from elsewhere), its lock
// held, and a site that serves the stand-in for a newer launcher, which is
// told what to do through the run's arguments (they reach it as relaunch
// arguments).
struct Fixture {
  // With `installed` false the running launcher lies outside the root, so the swap finds no
  // launcher before it.
  explicit Fixture(std::vector<std::string> behaviour, bool installed = true) {
    write_text(installed ? root / "Varnel.exe" : elsewhere / "Varnel.exe", k_running_bytes);
    environment.exe_path = installed ? root / "Varnel.exe" : elsewhere / "Varnel.exe";
    // No pause between download tries, which is why the log says "trying again in 0 ms".
    environment.retry_ms = 0;
    // The relaunch passes these arguments on. The root comes first, then the behaviour the test
    // asked for.
    command_line.all_args = {vn_sys::from_utf8("--root"), root.path().native()};
    for (const auto& arg : behaviour) command_line.all_args.push_back(vn_sys::from_utf8(arg));
    const auto hash = vn_update::hash_file(VARNEL_FAKE_LAUNCHER);
    EXPECT_TRUE(hash);
    // Size and hash are those of the served file, so an undisturbed download passes the check. The
    // version is one above this launcher's 1.0.14.
    entry = {"Varnel.exe", "1.0.15", hash ? hash->size : 0, hash ? hash->sha256 : ""};
    site.serve_file("/Varnel.exe", VARNEL_FAKE_LAUNCHER);
  }
  // The body runs before the members are destroyed, so the root still exists while it waits.
  ~Fixture() { wait_for_new_launcher(); }

  std::optional<ExitCode> run(std::chrono::milliseconds watch_limit = 10s) {
    return self_update(context, lock, entry, watch_limit);
  }

  // The stand-in may still run after the self-update let it go; the folder
  // cannot go before it.
  void wait_for_new_launcher() {
    // launcher.ok holds the process id of a new launcher that said it runs. When the file is
    // missing, the error text doesn't parse and there is nothing to wait for.
    const auto said = parse_number_setting(read(root / "launcher.ok"));
    if (!said) return;
    if (auto process = vn_sys::OtherProcess::open(static_cast<std::uint32_t>(*said))) {
      (void)process->wait(10s);
    }
  }

  std::string new_launcher_bytes() const { return read(VARNEL_FAKE_LAUNCHER); }
  // What args.txt must hold: one argument to a line, with --relaunched last. For --say the lines
  // are --root, the root's path, --say and --relaunched.
  std::string relaunched_args() const {
    std::string out;
    for (const auto& arg : command_line.all_args) out += vn_sys::to_utf8_lossy(arg) + "\n";
    return out + "--relaunched\n";
  }
  fs::path installed() const { return root / "Varnel.exe"; }
  // The name depends on the entry's hash, so a test that changes the hash gets another path from
  // here on.
  fs::path part() const { return launcher_part_path(root.path(), entry.sha256); }
  // Goes by the file in the root, not by the state of `lock`, so it sees what another launcher
  // would see.
  bool holds_lock() const { return is_there(root / "update.lock"); }

  // The order of the members matters. The context is built from those above it, and the lock,
  // declared after the root, is let go before the folder is removed.
  TempFolder root;
  TempFolder elsewhere;
  CommandLine command_line;
  Environment environment;
  RecordingUi ui;
  // Atomic because the cancel test sets it from another thread while the download reads it.
  std::atomic<bool> cancel{false};
  vn_test::TestSite site = vn_test::TestSite::start();
  // The context refers to the command line, the environment and the cancel flag, so changes a test
  // makes after construction still reach the self-update.
  FlowContext context{Root{root.path(), RootSource::Given}, site.url("/"), command_line,
                      environment, ui, cancel};
  vn_update::UpdateLock lock = vn_update::take_lock(root.path(), 600s).value();
  vn_update::LauncherEntry entry;
};

// Same bytes, an older version and a version that can't be compared all keep this launcher. The
// lock must still be held, since the update goes on under it.
TEST(SelfUpdate, KeepsThisLauncherWithoutAnyRequest) {
  struct Case {
    // A function and not a ready entry, because the running launcher's hash is known only once the
    // fixture has written its file.
    std::function<void(vn_update::LauncherEntry&, const vn_update::FileHash&)> entry;
    std::string line;
  };
  // The middle case needs a comparison by number: 1.0.2 is older than 1.0.14 because 2 is less
  // than 14, while as text it would sort after it.
  const Case cases[] = {
      {[](auto& e, const auto& own) { e.sha256 = upper(own.sha256); },
       "INFO the website's Varnel.exe is this launcher"},
      {[](auto& e, const auto&) { e.version = "1.0.2"; },
       "INFO the website's Varnel.exe is 1.0.2, older than this 1.0.14: kept this one"},
      {[](auto& e, const auto&) { e.version = "1.0.14b"; },
       "WARN the website's Varnel.exe has the version 1.0.14b: kept this one"},
  };
  for (const Case& c : cases) {
    Fixture f({"--exit", "0"});
    c.entry(f.entry, vn_update::hash_file(f.environment.exe_path).value());
    // Begun once the fixture stands, so the one line expected is the one that gives the decision.
    log::Capture capture;
    EXPECT_EQ(f.run(), std::nullopt);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(f.site.requests().empty());
    EXPECT_FALSE(f.context.taken_over);
    EXPECT_TRUE(f.holds_lock());
  }
}

// The entry is newer and would be fetched. Hashing the own program comes first, though, and its
// failure ends the self-update before any request.
TEST(SelfUpdate, UnreadableOwnProgramMeansNoSelfUpdate) {
  Fixture f({"--exit", "0"});
  f.environment.exe_path = f.elsewhere / "gone.exe";
  log::Capture capture;
  EXPECT_EQ(f.run(), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("WARN " + path_text(f.elsewhere / "gone.exe") +
                                             " could not be read ("));
  EXPECT_TRUE(capture.lines()[0].ends_with("): no self-update"));
  EXPECT_TRUE(f.site.requests().empty());
}

// A newer launcher, and one of the same version with other bytes: both
// replace this one, and the new one goes on in a window of its own.
TEST(SelfUpdate, ANewLauncherThatSaysItRunsTakesOver) {
  // The second version equals this launcher's own. Only a lesser version is refused, so the
  // different hash is enough for a replacement.
  for (const std::string version : {"1.0.15", "1.0.14"}) {
    Fixture f({"--say", "--sleep", "200"});
    f.entry.version = version;
    log::Capture capture;
    // Without quiet mode the result comes as soon as the new launcher says it runs, while its 200
    // ms sleep may still go on.
    EXPECT_EQ(f.run(), ExitCode::Done);
    EXPECT_TRUE(f.context.taken_over);
    EXPECT_EQ(read(f.installed()), f.new_launcher_bytes());
    EXPECT_EQ(read(f.root / "Varnel.exe.old"), k_running_bytes);
    EXPECT_FALSE(is_there(f.part()));
    EXPECT_FALSE(f.holds_lock());  // handed over
    EXPECT_EQ(read(f.root / "args.txt"), f.relaunched_args());
    // The first log line names the hash of the running launcher, whose bytes are found under
    // Varnel.exe.old by now.
    const auto own = vn_update::hash_file(f.root / "Varnel.exe.old");
    ASSERT_TRUE(own);
    std::vector<std::string> args;
    for (const auto& arg : f.command_line.all_args) args.push_back(vn_sys::to_utf8_lossy(arg));
    args.push_back("--relaunched");
    // The order counts too: the lock is released after the swap and before the start, so the new
    // launcher can take it.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "INFO updating this launcher (1.0.14, " + own->sha256 + ") to the website's (" +
                      version + ", " + std::to_string(f.entry.bytes) + " bytes, " + f.entry.sha256 + ")",
                  "INFO GET " + f.site.url("/Varnel.exe"),
                  "INFO " + path_text(f.installed()) + " is in place, the one before is " +
                      path_text(f.root / "Varnel.exe.old"),
                  "INFO update.lock released by process " + std::to_string(vn_sys::current_process_id()),
                  "INFO started " + path_text(f.installed()) + " (process " +
                      std::to_string(parse_number_setting(read(f.root / "launcher.ok")).value_or(0)) +
                      ") with " + vn_update::quoted_list(args),
                  "INFO the new launcher runs: it goes on with the update",
              }));
  }
}

// The new launcher waits for the game that asked through a handle of its
// own on it (Windows; POSIX has none and waits by id), and ends with it.
TEST(SelfUpdate, TheNewLauncherWaitsForTheGameThroughAHandleOfItsOwn) {
  // A real process that outlasts the checks, so the new launcher has something to wait for until
  // the test kills it.
  vn_sys::Command game_command;
  game_command.program = VARNEL_FAKEGAME;
  game_command.arg("--no-watch").arg("--run-for").arg("60000");
  auto game = vn_sys::Process::start(game_command);
  ASSERT_TRUE(game) << game.error().text();
  // Tells whether this platform can hand over a handle. Both expectations on how the wait is done
  // follow from it.
  const bool handles = vn_sys::ProcessHandOver::of_this_process()->value().has_value();
  Fixture f({"--say", "--wait"});
  for (const auto& arg : {"--after-pid"s, std::to_string(game->id())}) {
    f.command_line.all_args.push_back(vn_sys::from_utf8(arg));
  }
  // The arguments above go to the new launcher, while this field is what the awaited process is
  // made from. The context was built before it was set, so `awaited` has to be made again.
  f.command_line.after_pid = game->id();
  f.context.awaited = AwaitedProcess::of(f.command_line);
  EXPECT_EQ(f.run(), ExitCode::Done);

  std::string how;
  // The new launcher says it runs before it reports how it waits, so waited.txt may come after
  // run() has returned. The loop gives it about 10 s.
  for (int i = 0; i < 1000 && how.empty(); ++i) {
    how = vn_sys::read_file(f.root / "waited.txt").value_or("");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(how, handles ? "handle\n" : "id\n");
  const std::string args = read(f.root / "args.txt");
  EXPECT_EQ(args.find("--after-handle\n") != std::string::npos, handles) << args;
  const auto said = parse_number_setting(read(f.root / "launcher.ok"));
  ASSERT_TRUE(said);
  auto waiter = vn_sys::OtherProcess::open(static_cast<std::uint32_t>(*said));
  ASSERT_TRUE(waiter) << "the new launcher waits while the game runs";
  // False means it has not ended within 300 ms. Together with the end after the kill, this shows
  // that it really waits for the game.
  EXPECT_EQ(waiter->wait(300ms), false);
  ASSERT_TRUE(game->kill());
  EXPECT_EQ(waiter->wait(60s), true);
}

// Having said that it runs, the new launcher is waited for a second time in quiet mode. Its 3 is
// passed on as this run's own code, RolledBack.
TEST(SelfUpdate, QuietModeEndsWithTheNewLaunchersCode) {
  Fixture f({"--say", "--sleep", "200", "--exit", "3"});
  f.command_line.quiet = true;
  log::Capture capture;
  EXPECT_EQ(f.run(), ExitCode::RolledBack);
  EXPECT_TRUE(f.context.taken_over);
  EXPECT_EQ(capture.lines().back(), "INFO the new launcher ended with 3");
}

// It ends during the watch without a word, but 4 is one of the launcher's own codes. That counts
// as a run that took over, so nothing is put back.
TEST(SelfUpdate, ANewLauncherEndingWithALauncherCodeTookOver) {
  Fixture f({"--exit", "4"});
  log::Capture capture;
  EXPECT_EQ(f.run(), ExitCode::FilesNotRight);
  EXPECT_TRUE(f.context.taken_over);
  EXPECT_EQ(read(f.installed()), f.new_launcher_bytes());
  EXPECT_EQ(capture.lines().back(), "INFO the new launcher ended with 4");
}

// At 300 ms the new launcher is alive and silent, with some 1200 ms of its sleep left. Quiet mode
// then waits for its end, which the last line shows; the fixture could not wait for it, as there
// is no launcher.ok.
TEST(SelfUpdate, ASilentNewLauncherCountsAsRunningAfterTheLimit) {
  Fixture f({"--sleep", "1500"});
  f.command_line.quiet = true;
  log::Capture capture;
  EXPECT_EQ(f.run(300ms), ExitCode::Done);
  EXPECT_TRUE(f.context.taken_over);
  EXPECT_TRUE(capture.contains("WARN " + path_text(f.installed()) +
                               " still runs after 300 ms without a word: taken as running"));
  EXPECT_EQ(capture.lines().back(), "INFO the new launcher ended with 0");
}

// How the stand-in dies: by a signal on POSIX (never a code below 8), with
// a crash's status on Windows.
TEST(SelfUpdate, ANewLauncherThatDiesIsPutBack) {
  // 101 lies above the launcher's own codes, so it is taken as a failure. The other case really
  // crashes, and its code depends on the platform.
  struct Case {
    std::vector<std::string> behaviour;
    std::string code;
  };
  const Case cases[] = {
      {{"--exit", "101"}, "101"},
      {{VARNEL_CRASH_OPTION, VARNEL_CRASH_VALUE}, VARNEL_CRASH_CODE},
  };
  for (const Case& c : cases) {
    Fixture f(c.behaviour);
    log::Capture capture;
    EXPECT_EQ(f.run(), std::nullopt) << c.code;
    EXPECT_FALSE(f.context.taken_over);
    EXPECT_EQ(read(f.installed()), k_running_bytes);
    EXPECT_FALSE(is_there(f.root / "Varnel.exe.old"));
    // The lock was released for the new launcher, so holding it here means that it was taken
    // again.
    EXPECT_TRUE(f.holds_lock());
    EXPECT_TRUE(capture.contains("WARN " + path_text(f.installed()) + " ended with code " + c.code +
                                 " before it said it runs: the launcher before is put back and this "
                                 "one goes on with the update"))
        << c.code;
    // The lock taken again for the update that goes on, then put back.
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "INFO update.lock taken by process " + std::to_string(vn_sys::current_process_id()));
    EXPECT_EQ(lines.back(), "INFO " + path_text(f.installed()) + " is the one before again");
  }
}

// The root is empty at the swap, so the part file is just renamed. The 0 it ends with is a
// launcher's code and becomes Done.
TEST(SelfUpdate, ARootWithoutLauncherGetsTheNewOneByRename) {
  Fixture f({"--exit", "0"}, /*installed=*/false);
  EXPECT_EQ(f.run(), ExitCode::Done);
  EXPECT_EQ(read(f.installed()), f.new_launcher_bytes());
  EXPECT_FALSE(is_there(f.root / "Varnel.exe.old"));
}

// The swap found no launcher, so there is no old file to go back to. This launcher copies its own
// program in from the other folder instead.
TEST(SelfUpdate, WithoutAOneBeforeThisLauncherCopiesItselfIn) {
  Fixture f({"--exit", "101"}, /*installed=*/false);
  EXPECT_EQ(f.run(), std::nullopt);
  EXPECT_EQ(read(f.installed()), k_running_bytes);
  // That copy goes through a swap of its own, which finds the failed new launcher in place and
  // sets it aside as the old one.
  EXPECT_EQ(read(f.root / "Varnel.exe.old"), f.new_launcher_bytes());
  EXPECT_TRUE(f.holds_lock());
}

// Both files differ from the entry in one way only. The one of the right size fails on its hash
// after the download; the one that is a byte longer is refused for its size.
TEST(SelfUpdate, AFileNotTheListedOneIsDeleted) {
  for (const bool longer : {false, true}) {
    Fixture f({"--exit", "0"});
    const std::uint64_t size = f.entry.bytes;
    const std::string other(size, 'x');
    write_text(f.elsewhere / "served", longer ? other + "y" : other);
    f.site.serve_file("/Varnel.exe", f.elsewhere / "served");
    const std::string warning =
        longer ? "WARN " + f.site.url("/Varnel.exe") +
                     ": the server's file is not the size the manifest says (" +
                     std::to_string(size + 1) + " bytes from byte 0, not " + std::to_string(size) +
                     "); the update goes on with this launcher"
               : "WARN the downloaded Varnel.exe did not match the website's list (" +
                     std::to_string(size) + " bytes, SHA-256 " +
                     vn_update::to_hex(vn_sys::Sha256::of(other)) + ", not " + std::to_string(size) +
                     " bytes, " + f.entry.sha256 + "): deleted; the update goes on with this launcher";
    log::Capture capture;
    EXPECT_EQ(f.run(), std::nullopt);
    EXPECT_EQ(capture.lines().back(), warning);
    // A wrong file is not asked for again, unlike a line that was cut.
    EXPECT_EQ(f.site.requests().size(), 1u);
    EXPECT_FALSE(is_there(f.part()));
    EXPECT_EQ(read(f.installed()), k_running_bytes);
    EXPECT_TRUE(f.holds_lock());
  }
}

TEST(SelfUpdate, ALineThatBreaksIsTakenUpWhereItStopped) {
  Fixture f({"--exit", "0"});
  // The extra 1 keeps it at three pieces: 100 bytes are sent as 34, 34 and 32, while pieces of 33
  // would leave one byte for a fourth request.
  const std::uint64_t third = f.entry.bytes / 3 + 1;
  f.site.serve_file("/Varnel.exe", VARNEL_FAKE_LAUNCHER, {.cut_after = third});
  log::Capture capture;
  EXPECT_EQ(f.run(), ExitCode::Done);
  EXPECT_EQ(read(f.installed()), f.new_launcher_bytes());
  const auto requests = f.site.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The second request starts at the number of bytes already on disk, since offsets count from 0.
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(third) + "-");
  std::size_t retries = 0;
  for (const auto& line : capture.lines()) {
    // Only the start and the end are compared, so the reason in the middle may differ.
    if (line.starts_with("WARN Varnel.exe: the line was cut: ") && line.ends_with("; trying again in 0 ms")) {
      ++retries;
    }
  }
  EXPECT_EQ(retries, 2u);
}

TEST(SelfUpdate, CancelDuringTheDownloadEndsTheRun) {
  Fixture f({"--exit", "0"});
  // The reply promises the full size, sends 1000 bytes and then stays silent, so the download
  // can't finish and is still under way when the cancel comes.
  f.site.route("/Varnel.exe", vn_test::Reply()
                                  .send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                        std::to_string(f.entry.bytes) + "\r\n\r\n")
                                  .send(f.new_launcher_bytes().substr(0, 1000))
                                  .hang());
  std::thread canceller([&] {
    // Leaves time for the 1000 bytes to arrive, which the part file is checked for below.
    std::this_thread::sleep_for(300ms);
    f.cancel = true;
  });
  EXPECT_EQ(f.run(), ExitCode::Cancelled);
  // The thread uses `f`, so it has to end before the fixture does.
  canceller.join();
  EXPECT_EQ(f.ui.told, std::vector<Message>{messages::cancelled()});
  // A cancel keeps the part file, so a later run for the same entry can go on from byte 1000.
  EXPECT_EQ(read(f.part()), f.new_launcher_bytes().substr(0, 1000));
  EXPECT_EQ(read(f.installed()), k_running_bytes);
}

// A part file is taken up only for the entry it was begun for: one of
// another launcher, or of the naming before part files carried their hash,
// goes, and the download starts from byte 0.
TEST(SelfUpdate, OnlyTheEntrysOwnPartFileIsTakenUp) {
  struct Case {
    std::string name;  // empty: the entry's own part file
    std::string range;
  };
  // Only the first file carries the entry's hash in its name and leads to a Range. The last one
  // has a hash of the right length, 64 digits, but of another launcher.
  const Case cases[] = {
      {"", "bytes=1000-"},
      {"Varnel.exe.new", ""},
      {"Varnel.exe.new." + std::string(64, 'b'), ""},
  };
  for (const Case& c : cases) {
    Fixture f({"--exit", "0"});
    const fs::path leftover = c.name.empty() ? f.part() : f.root / c.name;
    // The entry's own part gets the true first 1000 bytes, because the finished file must still
    // match the hash.
    write_text(leftover, c.name.empty() ? f.new_launcher_bytes().substr(0, 1000) : std::string(1000, 'x'));
    EXPECT_EQ(f.run(), ExitCode::Done) << c.name;
    EXPECT_TRUE(read(f.installed()) == f.new_launcher_bytes()) << c.name;
    const auto requests = f.site.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].header("Range").value_or(""), c.range) << c.name;
    // The entry's own part is gone because it was renamed to Varnel.exe, the others because they
    // were removed before the download.
    EXPECT_FALSE(is_there(leftover)) << c.name;
  }
}

// With no new launcher to fetch, part files left by earlier tries go too.
TEST(SelfUpdate, PartFilesGoWhenNoNewLauncherIsFetched) {
  // An older version means nothing is fetched, so no hash is spared and even the part file named
  // after this entry is removed.
  Fixture f({"--exit", "0"});
  f.entry.version = "1.0.2";
  for (const std::string& name : {"Varnel.exe.new"s, "Varnel.exe.new." + f.entry.sha256}) write_text(f.root / name, "x");
  EXPECT_EQ(f.run(), std::nullopt);
  EXPECT_FALSE(is_there(f.root / "Varnel.exe.new"));
  EXPECT_FALSE(is_there(f.part()));
}

// A second launcher that starts while this one watches its new launcher,
// with the lock free, tidies the folder: the one before must stay, so that
// the put-back puts back its bytes and not the failed new launcher's.
TEST(SelfUpdate, ALauncherStartingDuringTheWatchLeavesTheOneBefore) {
  // The sleep keeps the watch open long enough for the other thread to act, and 101 then makes the
  // put-back necessary.
  Fixture f({"--sleep", "1500", "--exit", "101"});
  std::thread second([&] {
    // A free lock and an existing old file together mean that the swap is done and the watch has
    // begun. The 20 s limit keeps the join from hanging if that never happens.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until &&
           (f.holds_lock() || !is_there(f.root / "Varnel.exe.old"))) {
      std::this_thread::sleep_for(5ms);
    }
    // Tries to delete Varnel.exe.old, which the self-update holds open until it has the lock back.
    remove_replaced_launcher(f.root.path());
  });
  log::Capture capture;
  EXPECT_EQ(f.run(), std::nullopt);
  second.join();
  EXPECT_TRUE(read(f.installed()) == k_running_bytes) << "not the bytes of the launcher before";
  EXPECT_TRUE(capture.contains("INFO " + path_text(f.installed()) + " is the one before again"));
}

}  // namespace
}  // namespace vn_launcher
