// The real launcher installing and updating from a website on this PC: the
// test site (which can refuse, lie and count requests) and nginx.
#include <map>

#include "lock_holder_process.h"
#include "road_test.h"

namespace {

using namespace vn_e2e;

TEST_F(RoadTest, EmptyRootIsInstalledFromTheWebsiteAndStarted) {
  const Files files = build("level one");
  const Manifest manifest = put_on_site("1.0.0", "a", files);
  const LaunchResult run = launch(with_base({"--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  const std::string base = site_.url("/");
  EXPECT_NE(run.log.find("INFO  GET " + base + "game/manifest.json"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("INFO  the website has 1.0.0-a (2 files, "), std::string::npos) << run.log;
  for (const auto& file : manifest.files) {
    // The object's name is the hash of the file's content, and the path follows in brackets. A
    // count of exactly one shows that no file was fetched a second time.
    EXPECT_EQ(count_of(run.log, "INFO  GET " + base + "game/objects/" + file.sha256 + ".bin (" + file.path + ")"), 1u)
        << run.log;
  }
  EXPECT_NE(run.log.find("INFO  Updated { to: \"1.0.0-a\", from: none, files_fetched: 2, "), std::string::npos)
      << run.log;
  EXPECT_NE(run.output.find("Varnel 1.0.0 is installed: 2 files, "), std::string::npos) << run.output;
  EXPECT_NE(run.log.find("1.0.0-a started well"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");
  // No check is left pending once the first start has gone well.
  EXPECT_EQ(state().pending_check, std::nullopt);
  EXPECT_EQ(state().base, base) << "an install from another website than the built-in one remembers it";
  // One object for Game.exe and one for data/level.txt; the request for the manifest is not under
  // /game/objects/ and is not counted.
  EXPECT_EQ(objects_requested().size(), 2u);

  // Whole now: the next start does not ask the website, which is gone.
  const std::size_t requests = site_.requests().size();
  // This base refuses connections, so a start that still needed the website could not pass
  // unnoticed. The log must hold no GET and the site's count must stay the same.
  const LaunchResult again = launch({"--base", k_refused_base, "--game-args", "--run-for 100"});
  EXPECT_EQ(again.exit_code, 0u) << again.log;
  EXPECT_NE(again.log.find("INFO  1.0.0-a is installed and whole"), std::string::npos) << again.log;
  EXPECT_EQ(again.log.find("GET "), std::string::npos) << again.log;
  EXPECT_EQ(site_.requests().size(), requests);
}

TEST_F(RoadTest, EmptyRootWithTheWebsiteDownAsksOnceAndStartsNothing) {
  // No base is given here; the warning expected below shows that the run asks k_refused_base.
  const LaunchResult run = launch({});
  EXPECT_EQ(run.exit_code, 2u) << run.log;
  // Counted and not just searched for, so that a message printed twice fails the test.
  EXPECT_EQ(count_of(run.output, "Could not reach 127.0.0.1. Check your internet, then try again.\n"), 1u)
      << run.output;
  EXPECT_NE(run.log.find("WARN  " + std::string(k_refused_base) + "game/manifest.json: the server could not be reached"),
            std::string::npos)
      << run.log;
  // A failed first install leaves not even an empty versions folder behind.
  EXPECT_FALSE(is_there(versions_dir(root_)));
  EXPECT_EQ(run.log.find("starting"), std::string::npos) << run.log;
}

// The website answers, but not with a build this launcher may install.
TEST_F(RoadTest, ManifestMissingRefusedOrNewerEndsWithTheUploadMessage) {
  Files files = build("x");
  Manifest newer = manifest_of("1.0.0", "a", files);
  // One above format 2, which the test with a file list in pages uses and the launcher reads.
  newer.format = 3;
  // The cases run in this order on one site, which keeps what it serves: the one without a
  // manifest must come first, before the others put theirs there.
  const struct {
    std::string name;
    std::optional<std::string> manifest;
    std::string logged;
  } cases[] = {
      {"missing", std::nullopt, "game/manifest.json is not there"},
      {"refused", "{\"version\": 1}", "WARN  the website's manifest: "},
      {"newer", write_manifest(newer), "WARN  the website's manifest is format 3: a newer launcher reads it: nothing changed"},
  };
  for (const auto& c : cases) {
    if (c.manifest) site_.serve("/game/manifest.json", *c.manifest);
    const LaunchResult run = launch(with_base({}));
    EXPECT_EQ(run.exit_code, 4u) << c.name << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << c.name << run.log;
    // The three causes differ in the log, but the person reads the same message for each, and
    // reads it once.
    EXPECT_EQ(count_of(run.output, "The update is still being uploaded. Try again in a few minutes.\n"), 1u)
        << c.name << run.output;
    EXPECT_FALSE(is_there(versions_dir(root_))) << c.name;
  }
}

TEST_F(RoadTest, UpdateFetchesOnlyTheChangedFilesThenStartsTheNewVersion) {
  installed("1.0.0", "a", build("level one"));
  put_on_site("1.0.1", "b", build("level two"));
  const LaunchResult run = launch(with_base({"--update", "--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  // Game.exe is the same in both builds, so its object is not asked for. The list is compared
  // whole: one request, for the new level file.
  EXPECT_EQ(objects_requested(), std::vector<std::string>{object_target("level two")});
  EXPECT_NE(run.output.find("Varnel 1.0.0 \u2192 1.0.1: 1 file downloaded ("), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("), 1 kept.\n"), std::string::npos) << run.output;
  EXPECT_NE(run.log.find("1.0.1-b started well"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.1-b");
  // The version that was current is remembered as the previous one.
  EXPECT_EQ(state().previous, "1.0.0-a");
}

TEST_F(RoadTest, UpdateWhenTheWebsiteHasNothingNewerStartsTheInstalledVersion) {
  installed("1.0.1", "b", build("level two"));
  put_on_site("1.0.1", "b", build("level two"));
  // The installed version and the website's are the same in these cases. What differs is the
  // argument added, and with it the exit code, the log line and the message.
  const struct {
    std::vector<std::string> args;
    std::uint32_t code;
    std::string logged, printed;
  } cases[] = {
      {{}, 0, "INFO  the website's 1.0.1-b is not newer than 1.0.1-b", "Varnel 1.0.1 is up to date.\n"},
      {{"--expect", "1.0.2"}, 4, "INFO  the website has 1.0.1-b, older than the 1.0.2 expected: still being uploaded",
       "The update is still being uploaded. Try again in a few minutes.\n"},
      {{"--no-start"}, 0, "INFO  --no-start: 1.0.1-b is not started", "Varnel 1.0.1 is up to date.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = with_base({"--update", "--game-args", "--run-for 100"});
    // Added after the common arguments, so --expect and --no-start must still be read as the
    // launcher's own when they follow --game-args and its value.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const LaunchResult run = launch(args);
    EXPECT_EQ(run.exit_code, c.code) << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output << run.log;
    const bool started = run.log.find("the game ended") != std::string::npos;
    // The game starts in every case but --no-start. That includes the --expect case: the run ends
    // with code 4 although the installed version was started.
    EXPECT_EQ(started, c.args != std::vector<std::string>{"--no-start"}) << run.log;
    EXPECT_TRUE(objects_requested().empty());
  }
}

TEST_F(RoadTest, UpdateWaitsForTheGameThatAskedBeforeItStarts) {
  installed("1.0.1", "b", build("level two"));
  put_on_site("1.0.1", "b", build("level two"));

  vn_sys::Command game;
  game.program = VARNEL_FAKEGAME;
  // Runs for 1.5 seconds, so it is meant to be still running when the launcher is told to wait for
  // it.
  game.arg("--run-for").arg("1500");
  auto running = vn_sys::Process::start(game);
  ASSERT_TRUE(running);
  const std::string pid = std::to_string(running->id());
  LaunchResult run = launch(with_base({"--update", "--after-pid", pid, "--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_NE(run.log.find("INFO  waiting for process " + pid + " to end"), std::string::npos) << run.log;
  const auto ended = run.log.find("INFO  process " + pid + " ended after ");
  ASSERT_NE(ended, std::string::npos) << run.log;
  // Places in the log stand for order in time: the old process must have ended before the end of
  // the newly started game is logged.
  EXPECT_LT(ended, run.log.find("the game ended")) << run.log;
  (void)running->wait();

  // A process that has ended already: at once.
  run = launch(with_base({"--update", "--after-pid", pid, "--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  EXPECT_NE(run.log.find("INFO  process " + pid + " ended after "), std::string::npos) << run.log;
}

TEST_F(RoadTest, FileBadTwiceChangesNothing) {
  installed("1.0.0", "a", build("level one"));
  put_on_site("1.0.1", "b", build("level two"));
  // Served after put_on_site, so it takes the place of the right object under the same target.
  // "level six" is as long as "level two", 9 characters, so the size does not give it away but the
  // content does.
  site_.serve(object_target("level two"), pack("level six"));
  const LaunchResult run = launch(with_base({"--update", "--game-args", "--run-for 100"}));
  // The code tells of the failed update, even though the installed version is started afterwards.
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.output.find("A file of the update was not right, so nothing changed. Try again later.\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.log.find("data/level.txt came twice and was not right either time"), std::string::npos) << run.log;
  // The bad file never became part of a current version: the state still names the old one.
  EXPECT_EQ(state().current, "1.0.0-a");
  EXPECT_NE(run.log.find("the game ended"), std::string::npos) << "the installed version still starts";
}

TEST_F(RoadTest, FirstInstallThatCannotWriteOffersTheDownloadPage) {
  put_on_site("1.0.0", "a", build("level one"));
  // A file under the root's name keeps the folder from being made, so the first install cannot
  // write there.
  write_file(root_, "a file where the install folder belongs");
  const LaunchResult run = launch(with_base({}));
  EXPECT_EQ(run.exit_code, 7u) << run.log;
  EXPECT_NE(run.output.find("Varnel could not be installed in " + vn_sys::path_text(root_) + ": "),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("The one-file game needs no install. Open the download page?\n"), std::string::npos)
      << run.output;
  // The question is printed, but with No as its answer no line about opening the page may follow.
  EXPECT_EQ(run.log.find("opening "), std::string::npos) << "quiet mode answers No";
}

// nginx as the website: a static server that knows nothing of the launcher.
TEST_F(RoadTest, InstallsFromNginx) {
  Files files = build("level one");
  const Manifest manifest = manifest_of("1.0.0", "a", files);
  const fs::path site = folder_.path() / "site";
  // The same layout the test site imitates: objects are named by the hash of the unpacked content,
  // while the bytes stored under that name are the packed ones.
  for (const auto& [path, content] : files) write_file(site / "game" / "objects" / (sha256_of(content) + ".bin"), pack(content));
  write_file(site / "game" / "manifest.json", write_manifest(manifest));
  vn_test::Nginx nginx = vn_test::Nginx::start(site);
  const LaunchResult run = launch({"--base", nginx.url("/"), "--game-args", "--run-for 100"});
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_EQ(state().current, "1.0.0-a");
  // Reads the installed file to show that it was unpacked on the way from nginx.
  EXPECT_EQ(read_text(version_dir(root_, "1.0.0-a") / "data" / "level.txt"), "level one");
}

// The launcher keeps a copy of itself in the install folder: made when
// missing, replaced when older, kept when newer, and left alone when it is
// the one running.
TEST_F(RoadTest, TheLauncherCopiesItselfIntoTheRootUnlessTheCopyIsNewer) {
  installed("1.0.0", "a", build("level one"));
  ASSERT_TRUE(confirm_start(root_));
  const fs::path copy = root_ / "Varnel.exe";
  // The running launcher's own path is the system's form of it (Z:\... under
  // Wine): the lines are matched from its version on.
  const std::string shown = vn_sys::path_text(copy);
  const struct {
    // A version here is written into a launcher made for the case, so the copy can be older or
    // newer than the running 1.0.14.
    std::optional<std::string> before;  // the copy's version; none: no copy
    std::string logged;
    bool replaced;
  } cases[] = {
      {std::nullopt, "Varnel.exe (1.0.14) to " + shown + " (was none there)\n", true},
      {"1.0.13", "Varnel.exe (1.0.14) to " + shown + " (was 1.0.13)\n", true},
      {"1.0.15", "INFO  " + shown + " is 1.0.15: kept (this one is 1.0.14)", false},
      {"1.0.14", "INFO  " + shown + " is 1.0.14: kept (this one is 1.0.14)", false},
  };
  for (const auto& c : cases) {
    (void)vn_sys::remove_file(copy);
    // The copy of the case before was just removed, so each case starts from its own copy or from
    // none.
    if (c.before) write_file(copy, launcher_of_version(*c.before));
    const LaunchResult run = launch({"--game-args", "--run-for 100"});
    EXPECT_EQ(run.exit_code, 0u) << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    // The line about copying must be there exactly when the copy was replaced, so a needless copy
    // fails as well.
    EXPECT_EQ(run.log.find("INFO  copied ") != std::string::npos, c.replaced) << run.log;
    // After a replacement the copy has the running launcher's bytes. The 1.0.14 copy has them too
    // without being replaced, since it was made with that same version; the 1.0.15 one must
    // differ.
    EXPECT_EQ(read_text(copy) == read_text(VARNEL_LAUNCHER_EXE), c.replaced || c.before == "1.0.14")
        << c.logged;
  }

  // The root's own copy, running: nothing to copy and nothing said about it.
  launcher_ = copy;
  const LaunchResult own_run = launch({"--game-args", "--run-for 100"});
  EXPECT_EQ(own_run.exit_code, 0u) << own_run.log;
  EXPECT_EQ(own_run.log.find("Varnel.exe is "), std::string::npos) << own_run.log;
  EXPECT_EQ(own_run.log.find("copied "), std::string::npos) << own_run.log;
}

TEST_F(RoadTest, AnotherLauncherHoldingTheLockLeavesTheCopyAndTheStartGoesOn) {
  installed("1.0.0", "a", build("level one"));
  ASSERT_TRUE(confirm_start(root_));
  // Another process holds the lock of this root, and it has to live until the launch below has
  // finished.
  vn_sys::Process holder = start_lock_holder(root_);
  const LaunchResult run = launch({"--game-args", "--run-for 100"});
  (void)holder.kill();
  (void)holder.wait();
  EXPECT_EQ(run.exit_code, 0u) << run.log;
  // The log names the holder by its process id, so the line cannot come from some other lock.
  EXPECT_NE(run.log.find("another update is running (process " + std::to_string(holder.id())), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find(": this launcher is not copied this time"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("the game ended"), std::string::npos) << run.log;
  // There was no copy before, so the launcher would have made one if it had got the lock.
  EXPECT_FALSE(is_there(root_ / "Varnel.exe"));
}

// A build listed in pages of two files: a fresh install fetches every page,
// the next update only the page of the changed file, and each start reads
// the pages its version keeps.
TEST_F(RoadTest, AFileListInPagesIsFetchedOnceAndUpdatedPageByPage) {
  std::map<std::string, std::size_t> packed_size;  // of each page's object, by its target
  // Puts a build on the site with its file list cut into pages of two files. Each page is an
  // object of its own, named by the hash of its text and packed like a file. Returns the pages'
  // targets in the order of the list, so that two builds can be compared page by page.
  const auto put_paged = [&](const std::string& version, const std::string& label, Files files) {
    Manifest manifest = manifest_of(version, label, files);
    manifest.format = 2;
    std::vector<std::string> pages;
    for (std::size_t first = 0; first < manifest.files.size(); first += 2) {
      // The last page takes what is left: of five files, the page starting at 4 would list one.
      const auto listed = std::span(manifest.files).subspan(first, std::min<std::size_t>(2, manifest.files.size() - first));
      std::string text = vn_update::write_page(listed);
      // The page's hash, its size as text, its size packed and the number of files it lists.
      manifest.pages.push_back({sha256_of(text), text.size(), pack(text).size(), listed.size()});
      site_.serve(object_target(text), pack(text));
      packed_size[object_target(text)] = pack(text).size();
      pages.push_back(object_target(text));
    }
    for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
    site_.serve("/game/manifest.json", vn_update::write_manifest(manifest));
    return pages;
  };
  Files files = build("level one");
  files["data/a.txt"] = "a";
  files["data/b.txt"] = "b";
  const std::vector<std::string> first_pages = put_paged("1.0.0", "a", files);
  // Four files, Game.exe and three under data, make two full pages.
  ASSERT_EQ(first_pages.size(), 2u);
  const LaunchResult run = launch(with_base({"--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_NE(run.log.find("INFO  the file list came in 2 pages: 0 kept by installed versions, 2 fetched"),
            std::string::npos) << run.log;
  EXPECT_NE(run.log.find("INFO  the website has 1.0.0-a (4 files, "), std::string::npos) << run.log;
  EXPECT_NE(run.output.find("Varnel 1.0.0 is installed: 4 files, "), std::string::npos) << run.output;
  EXPECT_EQ(state().current, "1.0.0-a");
  // Four files and two pages; the manifest is not an object.
  EXPECT_EQ(objects_requested().size(), 6u);

  files["data/level.txt"] = "level two";
  const std::vector<std::string> second_pages = put_paged("1.0.1", "b", files);
  // The changed file is listed on the second page. The first page therefore has the same text, the
  // same hash and the same target as before, and the installed version already keeps it.
  ASSERT_EQ(second_pages[0], first_pages[0]);
  const std::size_t before = objects_requested().size();
  const LaunchResult update = launch(with_base({"--update", "--game-args", "--run-for 100"}));
  EXPECT_EQ(update.exit_code, 0u) << update.log << update.output;
  std::vector<std::string> asked = objects_requested();
  // The site counts from the start of the test, so the requests of the first install are dropped.
  asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
  // The page comes first, since the launcher learns from it which file has changed. The unchanged
  // page and the three unchanged files are not asked for.
  EXPECT_EQ(asked, (std::vector<std::string>{second_pages[1], object_target("level two")})) << update.log;
  EXPECT_NE(update.output.find("Varnel 1.0.0 \u2192 1.0.1: 1 file downloaded ("), std::string::npos) << update.output;
  // What was downloaded counts the page too.
  const std::size_t fetched = packed_size[second_pages[1]] + pack("level two").size();
  EXPECT_NE(update.log.find("files_fetched: 1, bytes_fetched: " + std::to_string(fetched) + ","), std::string::npos)
      << update.log;
  EXPECT_EQ(state().current, "1.0.1-b");

  // With the website out of reach, the file list can only come from the pages kept on disk: one
  // from the first install and one from the update.
  const LaunchResult again = launch({"--base", k_refused_base, "--game-args", "--run-for 100"});
  EXPECT_EQ(again.exit_code, 0u) << again.log;
  EXPECT_NE(again.log.find("INFO  1.0.1-b is installed and whole"), std::string::npos) << again.log;
}

}  // namespace
