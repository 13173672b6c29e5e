// The real launcher replacing itself from the test site: a newer launcher is
// the built one with its version marker changed in place (same length, so
// it is a real launcher of that version), or the stand-in for a launcher
// that ends at once.
#include "start_test.h"
#include "testsite.h"
#include "update/chunks/chunked_build_testing.h"
#include "update/own_version.h"
#include "update/version.h"
#include "update/version_marker.h"

namespace {

using namespace vn_e2e;
using namespace std::string_literals;
using vn_test::TestSite;

class SelfUpdateTest : public StartTest {
 protected:
  SelfUpdateTest() {
    EXPECT_TRUE(vn_sys::create_folders(root_));
    EXPECT_TRUE(vn_sys::copy_file(VARNEL_LAUNCHER_EXE, installed_launcher()));
    launcher_ = installed_launcher();
  }

  // The launcher file the website offers, and its entry as the manifest
  // gives it.
  LauncherEntry offer(const std::string& bytes, const std::string& version) {
    const fs::path file = folder_.path() / "site-Varnel.exe";
    vn_sys::testing::write_text(file, bytes);
    site_.serve_file("/Varnel.exe", file);
    return LauncherEntry{"Varnel.exe", version, bytes.size(), sha256_of(bytes)};
  }

  static Files build(const std::string& level) {
    return Files{{"Game.exe", read_text(VARNEL_FAKEGAME)}, {"data/level.txt", level}};
  }

  // Version 1.0.0 installed and proven; the website has 1.0.1 with `launcher`.
  void update_waiting(const LauncherEntry& launcher, std::uint64_t format = 1) {
    Files old_files = build("level one");
    const Manifest old = manifest_of("1.0.0", "a", old_files);
    install(root_, old, old_files);
    set_state(root_, InstallState{.current = version_name(old)});
    Files files = build("level two");
    Manifest manifest = manifest_of("1.0.1", "b", files);
    manifest.launcher = launcher;
    manifest.format = format;
    for (const auto& [path, content] : files) {
      site_.serve("/game/objects/" + sha256_of(content) + ".bin", pack(content));
    }
    site_.serve("/game/manifest.json", write_manifest(manifest));
  }

  LaunchResult update(std::vector<std::string> args) {
    args.insert(args.begin(), {"--base", site_.url("/"), "--update"});
    LaunchResult result = launch(args);
    // A new launcher opens the log afresh: what the first one wrote after
    // that is in the generation before.
    const auto before = vn_sys::read_file(logs_dir(root_) / "launcher.1.log");
    if (before) result.log = *before + result.log;
    return result;
  }

  std::size_t launcher_requests() const {
    std::size_t count = 0;
    for (const auto& request : site_.requests()) count += request.target() == "/Varnel.exe";
    return count;
  }

  // No swap: the download is gone and this launcher goes on with the update.
  void expect_refused_download(const LauncherEntry& entry, const std::string& warning) {
    update_waiting(entry);
    const LaunchResult run = update({"--no-start"});
    EXPECT_EQ(run.exit_code, 0u) << run.log;
    const auto at = run.log.find(warning);
    ASSERT_NE(at, std::string::npos) << run.log;
    const std::string line = run.log.substr(at, run.log.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("; the update goes on with this launcher")) << line;
    EXPECT_FALSE(is_there(root_ / "Varnel.exe.new"));
    EXPECT_EQ(read_text(installed_launcher()), read_text(VARNEL_LAUNCHER_EXE));
    EXPECT_EQ(state().current, "1.0.1-b");
  }

  fs::path installed_launcher() const { return root_ / "Varnel.exe"; }
  fs::path old_launcher() const { return root_ / "Varnel.exe.old"; }
  static bool logged(const LaunchResult& run, const std::string& line) {
    return run.log.find(line) != std::string::npos;
  }

  TestSite site_ = TestSite::start();
};

TEST_F(SelfUpdateTest, TheWebsitesOwnLauncherIsNotDownloaded) {
  update_waiting(offer(read_text(VARNEL_LAUNCHER_EXE), std::string(vn_update::own_version())));
  const LaunchResult run = update({"--no-start"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  the website's Varnel.exe is this launcher")) << run.log;
  EXPECT_EQ(launcher_requests(), 0u);
  EXPECT_FALSE(is_there(old_launcher()));
  EXPECT_EQ(state().current, "1.0.1-b");
}

// The first launcher is the root's own, still running while it is swapped.
TEST_F(SelfUpdateTest, ANewerLauncherTakesOverAndCarriesOnTheUpdate) {
  const std::string newer = launcher_of_version("1.0.15");
  update_waiting(offer(newer, "1.0.15"));
  const LaunchResult run = update({"--game-args", "--run-for 100"});
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_EQ(launcher_requests(), 1u);
  EXPECT_EQ(read_text(installed_launcher()), newer);
  EXPECT_EQ(read_text(old_launcher()), read_text(VARNEL_LAUNCHER_EXE));
  EXPECT_FALSE(is_there(root_ / "Varnel.exe.new"));
  const std::string path = vn_sys::path_text(installed_launcher());
  for (const std::string& line : {
           "INFO  updating this launcher (1.0.14, "s,
           "INFO  " + path + " is in place, the one before is " + vn_sys::path_text(old_launcher()),
           "INFO  started " + path + " (process ",
           "\"--update\", \"--game-args\", \"--run-for 100\", \"--relaunched\"]"s,
           "INFO  the new launcher runs: it goes on with the update"s,
           "INFO  Varnel launcher 1.0.15 ("s,
           "INFO  relaunched: this launcher does not update itself again"s,
           "1.0.1-b started well"s,
           "INFO  the new launcher ended with 0"s,
       }) {
    EXPECT_TRUE(logged(run, line)) << line << "\n" << run.log;
  }
  EXPECT_EQ(state().current, "1.0.1-b");

  // The next run, not relaunched, clears the one before away.
  const LaunchResult next = launch({"--no-start"});
  EXPECT_EQ(next.exit_code, 0u) << next.log;
  EXPECT_TRUE(logged(next, "INFO  removed " + vn_sys::path_text(old_launcher()))) << next.log;
  EXPECT_FALSE(is_there(old_launcher()));
}

// In quiet mode the first launcher ends with the code of the one that took over.
TEST_F(SelfUpdateTest, QuietRunEndsWithTheNewLaunchersCode) {
  update_waiting(offer(launcher_of_version("1.0.15"), "1.0.15"));
  const LaunchResult run = update({"--expect", "9.9", "--no-start"});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  Varnel launcher 1.0.15 (")) << run.log;
  EXPECT_TRUE(logged(run, "older than the 9.9 expected")) << run.log;
  EXPECT_TRUE(logged(run, "INFO  the new launcher ended with 4")) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
}

TEST_F(SelfUpdateTest, TheSameVersionWithOtherBytesReplacesThisOne) {
  const std::string other = read_text(VARNEL_LAUNCHER_EXE) + "sixteen more bytes";
  update_waiting(offer(other, "1.0.14"));
  const LaunchResult run = update({"--no-start"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_TRUE(logged(run, ") to the website's (1.0.14, " + std::to_string(other.size()) + " bytes, " +
                              sha256_of(other) + ")"))
      << run.log;
  EXPECT_EQ(read_text(installed_launcher()), other);
  EXPECT_EQ(state().current, "1.0.1-b");
}

// A manifest this launcher cannot read still names a launcher that may.
TEST_F(SelfUpdateTest, AManifestOfANewerFormatLetsANewerLauncherTry) {
  update_waiting(offer(launcher_of_version("1.0.15"), "1.0.15"), /*format=*/3);
  const LaunchResult run = update({"--no-start"});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  Varnel launcher 1.0.15 (")) << run.log;
  EXPECT_TRUE(logged(run, "INFO  relaunched: this launcher does not update itself again")) << run.log;
  EXPECT_TRUE(logged(run, "format 3: a newer launcher reads it: nothing changed")) << run.log;
  EXPECT_TRUE(logged(run, "INFO  the new launcher ended with 4")) << run.log;
}

// A launcher that reads only format 1 peeks at a format-2 manifest, finds
// the launcher where format 1 has it and hands over (the path above, with
// a format it does not read); the launcher it gets reads format 2 and
// builds the changed pack from chunks: the kept ones from the installed
// pack, the rest fetched, never the whole pack.
TEST_F(SelfUpdateTest, TheNamedLauncherUpdatesAFormatTwoBuildFromChunks) {
  Files old_files = build("level one");
  old_files["data/world.pak"] = noise(600 * 1024, 41);
  const Manifest old = manifest_of("1.0.0", "a", old_files);
  install(root_, old, old_files);
  set_state(root_, InstallState{.current = version_name(old)});
  Files files = build("level two");
  files["data/world.pak"] = old_files["data/world.pak"];
  files["data/world.pak"].insert(200'000, noise(3'000, 42));
  ChunkedBuild chunked("1.0.1", "b", files, 256 * 1024);
  chunked.manifest.launcher = offer(launcher_of_version("1.0.15"), "1.0.15");
  for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
  chunked.serve_chunks(site_);
  site_.serve("/game/manifest.json", write_manifest(chunked.manifest));

  const LaunchResult run = update({"--no-start"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  Varnel launcher 1.0.15 (")) << run.log;
  EXPECT_TRUE(logged(run, "1 of 1 changed files with chunk lists are made of chunks")) << run.log;
  EXPECT_EQ(state().current, "1.0.1-b");
  expect_files_right(root_, chunked.manifest);
  std::size_t chunk_requests = 0;
  for (const auto& request : site_.requests()) {
    EXPECT_NE(request.target(), object_target(files["data/world.pak"]));
    for (const auto& chunk : chunked.cuts.at("data/world.pak").chunks) {
      chunk_requests += request.target() == object_target(chunk);
    }
  }
  EXPECT_GE(chunk_requests, 1u);
  EXPECT_LE(chunk_requests, 3u);
}

// The stand-in as the website's launcher: it ends at once with the code
// after "--" (the relaunch arguments pass those on).
TEST_F(SelfUpdateTest, ANewLauncherEndingAtOnceWith4TookOver) {
  const std::string stand_in = read_text(VARNEL_FAKE_LAUNCHER);
  update_waiting(offer(stand_in, "1.0.15"));
  const LaunchResult run = update({"--no-start", "--", "--exit", "4"});
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  the new launcher ended with 4")) << run.log;
  EXPECT_EQ(read_text(installed_launcher()), stand_in);
  EXPECT_EQ(state().current, "1.0.0-a");
}

TEST_F(SelfUpdateTest, ANewLauncherEndingWith101IsPutBackAndThisOneGoesOn) {
  update_waiting(offer(read_text(VARNEL_FAKE_LAUNCHER), "1.0.15"));
  const LaunchResult run = update({"--no-start", "--", "--exit", "101"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  const std::string path = vn_sys::path_text(installed_launcher());
  EXPECT_TRUE(logged(run, "WARN  " + path + " ended with code 101 before it said it runs: the launcher "
                              "before is put back and this one goes on with the update"))
      << run.log;
  EXPECT_TRUE(logged(run, "INFO  " + path + " is the one before again")) << run.log;
  EXPECT_EQ(read_text(installed_launcher()), read_text(VARNEL_LAUNCHER_EXE));
  EXPECT_FALSE(is_there(old_launcher()));
  EXPECT_EQ(state().current, "1.0.1-b");
}

TEST_F(SelfUpdateTest, ADownloadNotOfTheListedHashIsDeleted) {
  LauncherEntry entry = offer(launcher_of_version("1.0.15"), "1.0.15");
  entry.sha256 = sha256_of("another launcher");
  expect_refused_download(entry, "WARN  the downloaded Varnel.exe did not match the website's list (");
}

TEST_F(SelfUpdateTest, ADownloadNotOfTheListedSizeIsDeleted) {
  LauncherEntry entry = offer(launcher_of_version("1.0.15"), "1.0.15");
  ++entry.bytes;
  expect_refused_download(entry, "WARN  " + site_.url("/Varnel.exe") +
                                     ": the server's file is not the size the manifest says (");
}

TEST_F(SelfUpdateTest, RelaunchedSkipsTheSelfUpdateAndLeavesTheOneBefore) {
  update_waiting(offer(launcher_of_version("1.0.15"), "1.0.15"));
  vn_sys::testing::write_text(old_launcher(), "the one before");
  const LaunchResult run = update({"--no-start", "--relaunched"});
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_TRUE(logged(run, "INFO  relaunched: this launcher does not update itself again")) << run.log;
  EXPECT_EQ(launcher_requests(), 0u);
  EXPECT_EQ(read_text(old_launcher()), "the one before");

  const LaunchResult next = launch({"--no-start"});
  EXPECT_TRUE(logged(next, "INFO  removed " + vn_sys::path_text(old_launcher()))) << next.log;
  EXPECT_FALSE(is_there(old_launcher()));
}

}  // namespace
