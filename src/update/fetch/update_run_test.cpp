/*
 * Runs updates against a website started inside the test, and checks between them the outcome, the
 * requests the site saw, the progress records, the log and what is left on disk. Client carries
 * the install folder, the config, the cancel flag and the progress callback from one run to the
 * next, while its records start empty on each run, so a second update on the same Client meets
 * what the first left behind. The manifest has to be built first: manifest_of adds Game.exe to the
 * map it is given, and the site, the installed version and copies of the map need that entry too.
 */
#include "update/fetch/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include "update/fetch/update_run_testing.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/room.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using namespace vn_update::testing;
using vn_test::Reply;
using vn_test::TestSite;

// Two files share one object, which comes once.
TEST(UpdateTo, AFirstInstallFetchesEachObjectOnce) {
  Files files{{"data/a.pak", "same content"}, {"data/b.pak", "same content"}, {"readme.txt", "hello"}};
  const Manifest manifest = manifest_of("1.0.0", "b1", files);
  TestSite site = TestSite::start();
  serve_build(site, files);
  Client client;
  const log::Capture log;
  const auto outcome = client.update(site, manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Files and bytes are counted differently: four files are fetched (a.pak, b.pak, readme.txt and
  // Game.exe), but the packed bytes are the sum of three objects, because a.pak and b.pak have the
  // same SHA-256 and so the same object.
  const auto packed = pack("same content").size() + pack("hello").size() + pack(files["Game.exe"]).size();
  EXPECT_EQ(std::get<Updated>(*outcome),
            (Updated{.to = "1.0.0-b1", .from = std::nullopt, .files_fetched = 4, .bytes_fetched = packed,
                     .files_reused = 0}));
  client.expect_current(manifest);
  auto requested = targets(site);
  // The order in which objects are requested is not part of what is checked, so both lists are
  // sorted before they are compared.
  std::ranges::sort(requested);
  std::vector<std::string> expected{object_target("same content"), object_target("hello"),
                                    object_target(files["Game.exe"])};
  std::ranges::sort(expected);
  EXPECT_EQ(requested, expected);
  EXPECT_EQ(client.downloads_left(), 0u);
  EXPECT_TRUE(log.contains("INFO update to 1.0.0-b1: 4 files to fetch (" + std::to_string(packed) +
                           " bytes packed), 0 kept"));
  EXPECT_TRUE(log.contains("INFO 1.0.0-b1 is current (" + std::to_string(packed) + " bytes fetched)"));
  ASSERT_FALSE(client.records.empty());
  // The shared object counts once towards what was done.
  const auto last_download = std::ranges::find(client.records | std::views::reverse,
                                               UpdateProgress::Kind::Download, &UpdateProgress::kind);
  ASSERT_NE(last_download, client.records.rend());
  EXPECT_EQ(last_download->done, packed);
  EXPECT_EQ(last_download->total, packed);
  EXPECT_EQ(client.records.front(), (UpdateProgress{UpdateProgress::Kind::Start, "", 0, 0}));
  EXPECT_EQ(client.records.back(), (UpdateProgress{UpdateProgress::Kind::Finish, "", 0, 0}));
  // Staging counts unpacked bytes per file, not per object, so the shared content counts twice
  // here: 12 + 12 + 5 = 29 bytes, plus Game.exe. The download total above counts it once, and
  // packed.
  const std::uint64_t all_bytes = 12 + 12 + 5 + files["Game.exe"].size();
  // Staging opens with a single record of nothing done out of the full total. Its last record, the
  // one just before Finish, has reached that total.
  EXPECT_EQ(std::ranges::count(client.records, UpdateProgress{UpdateProgress::Kind::Stage, "", 0, all_bytes}), 1);
  EXPECT_EQ(client.records.end()[-2].kind, UpdateProgress::Kind::Stage);
  EXPECT_EQ(client.records.end()[-2].done, all_bytes);
}

TEST(UpdateTo, AnUpdateFetchesOnlyChangedFilesAndASecondRunIsUpToDate) {
  Files old_files{{"data/a.pak", "old a"}, {"data/b.pak", "kept b"}};
  const Manifest old_build = manifest_of("1.0.0", "b1", old_files);
  Client client;
  client.has_installed(old_build, old_files);
  Files new_files = old_files;
  new_files["data/a.pak"] = "new a";
  const Manifest new_build = manifest_of("1.0.1", "b2", new_files);
  TestSite site = TestSite::start();
  serve_build(site, new_files);

  const auto outcome = client.update(site, new_build);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(std::get<Updated>(*outcome).from, "1.0.0-b1");
  // The two reused files are b.pak and Game.exe. Both have the same content in the two builds, so
  // the only request is for the new a.pak.
  EXPECT_EQ(std::get<Updated>(*outcome).files_reused, 2u);
  EXPECT_EQ(targets(site), std::vector<std::string>{object_target("new a")});
  client.expect_current(new_build);
  EXPECT_EQ(read_install_state(client.root.path()).previous, "1.0.0-b1");

  // What a run killed after the switch, or one cancelled before the
  // website went back to this build, left in downloads goes with the next
  // run that finds the version current; what the launcher did not put there
  // stays, named once in the log.
  const fs::path downloads = downloads_dir(client.root.path());
  // The first two names have the form the updater gives its own downloads, a SHA-256 with .bin for
  // a whole object or .bin.part for an unfinished one. No manifest here names either, so only the
  // form of the name marks them as removable. photo.jpg does not have that form.
  for (const std::string& name : {sha256_of("x") + ".bin", sha256_of("y") + ".bin.part", std::string("photo.jpg")}) {
    vn_sys::testing::write_text(downloads / name, "left");
  }
  log::Capture capture;
  const auto again = client.update(site, new_build);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(std::holds_alternative<UpToDate>(*again));
  // The one request is still the first run's for the new a.pak: the second run asked the site for
  // nothing.
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(client.downloads_left(), 1u);
  EXPECT_EQ(read_text(downloads / "photo.jpg"), "left");
  EXPECT_TRUE(capture.contains("INFO " + stage_paths::shown(downloads / "photo.jpg") + " is not Varnel's: left as it is"));
  // A run that finds the version current sends Start and then no other record, not even Finish. A
  // progress sink therefore cannot wait for Finish to learn that a run is over; the returned
  // outcome tells it.
  EXPECT_EQ(client.records, (std::vector<UpdateProgress>{{UpdateProgress::Kind::Start, "", 0, 0}}));
  EXPECT_FALSE(is_there(lock_path(client.root.path())));
}

TEST(UpdateTo, AnObjectThatInflatesToAnotherFileTwiceEndsTheRun) {
  Files old_files{{"data/a.pak", "old a"}};
  const Manifest old_build = manifest_of("1.0.0", "b1", old_files);
  Client client;
  client.has_installed(old_build, old_files);
  Files new_files = old_files;
  new_files["data/a.pak"] = "right content 1";
  const Manifest new_build = manifest_of("1.0.1", "b2", new_files);
  TestSite site = TestSite::start();
  serve_build(site, new_files);
  const std::string wrong = pack("right content 2");
  // The two texts differ only in their last character, and their packed sizes must be equal.
  // Otherwise a check of the object's size could refuse the wrong one, and the test would no
  // longer reach the check of the inflated content.
  ASSERT_EQ(wrong.size(), pack("right content 1").size());
  site.serve(object_target("right content 1"), wrong);
  const std::string state_before = read_text(state_path(client.root.path()));
  const log::Capture log;

  const auto outcome = client.update(site, new_build);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<UpdateError::CameTwice>());
  EXPECT_EQ(outcome.error().text(),
            "data/a.pak came twice and was not right either time: the object inflates to another file");
  EXPECT_EQ(std::ranges::count(targets(site), object_target("right content 1")), 2);
  EXPECT_TRUE(log.contains("WARN data/a.pak: the object inflates to another file: fetched again from zero"));
  // The failed run leaves install.json with the same text as before and no folder for the new
  // version, so the old build stays current.
  EXPECT_EQ(read_text(state_path(client.root.path())), state_before);
  EXPECT_FALSE(is_there(version_dir(client.root.path(), "1.0.1-b2")));
}

// Objects left by a cancelled run are taken as they are, and go once used.
TEST(UpdateTo, ObjectsAlreadyDownloadedAreNotFetchedAgain) {
  Files files{{"data/a.pak", "a"}, {"data/b.pak", "b"}};
  const Manifest manifest = manifest_of("1.0.0", "b1", files);
  Client client;
  publish(client.root.path(), files);
  TestSite site = TestSite::start();
  const auto outcome = client.update(site, manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(std::get<Updated>(*outcome).bytes_fetched, 0u);
  EXPECT_TRUE(site.requests().empty());
  client.expect_current(manifest);
  EXPECT_EQ(client.downloads_left(), 0u);
}

TEST(UpdateTo, ACancelledDownloadKeepsItsPartForTheNextRun) {
  // Noise does not pack smaller, so the object stays near 300 KiB and the 100 KiB sent by the
  // stalling site are surely only a part of it.
  Files files{{"data/big.pak", noise(300 * 1024)}};
  const Manifest manifest = manifest_of("1.0.0", "b1", files);
  const std::string object = pack(files["data/big.pak"]);
  const std::string target = object_target(files["data/big.pak"]);
  Client client;
  const fs::path part = fs::path(object_path(client.root.path(), sha256_of(files["data/big.pak"]))) += ".part";

  TestSite stalling = TestSite::start();
  serve_build(stalling, files);
  stalling.route(target, Reply()
                             .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(object.size()) + "\r\n\r\n")
                             .send(object.substr(0, 100 * 1024))
                             .hang());
  // Cancel once bytes of the big object are on disk.
  const std::uint64_t game_packed = pack(files["Game.exe"]).size();
  // The done count runs over all objects of the run, so a record that names big.pak may already
  // include Game.exe's bytes. Only a count above Game.exe's packed size proves that bytes of
  // big.pak itself have come.
  client.on_progress = [&](const UpdateProgress& record) {
    if (record.file == "data/big.pak" && record.done > game_packed) client.cancel = true;
  };
  const auto cancelled = client.update(stalling, manifest);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<UpdateError::Cancelled>()) << cancelled.error().text();
  const std::uint64_t kept = vn_sys::file_info(part).value().size;
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(read_install_state(client.root.path()).current);

  // Both must be reset: the flag would still be set for the next run, and the callback would set
  // it again as soon as big.pak moved on.
  client.cancel = false;
  client.on_progress = {};
  TestSite site = TestSite::start();
  serve_build(site, files);
  const auto outcome = client.update(site, manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);  // Game.exe's object came in the first run
  // The next run asks only for what the part file lacks. With 102400 bytes kept, the header would
  // be "bytes=102400-" and the bytes fetched would be the object's size less 102400.
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(std::get<Updated>(*outcome).bytes_fetched, object.size() - kept);
  client.expect_current(manifest);
}

TEST(UpdateTo, ABusyLockEndsTheRunBeforeAnyRequest) {
  Files files{{"data/a.pak", "a"}};
  const Manifest manifest = manifest_of("1.0.0", "b1", files);
  Client client;
  // The lock is released when this object goes, so it has to stay in scope until the update has
  // returned.
  const auto held = take_lock(client.root.path(), 600s);
  ASSERT_TRUE(held);
  TestSite site = TestSite::start();
  const auto outcome = client.update(site, manifest);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<UpdateError::Busy>());
  EXPECT_TRUE(outcome.error().text().starts_with("another update is running")) << outcome.error().text();
  EXPECT_TRUE(site.requests().empty());
  // Not even Start is sent: the lock is taken before the first progress record.
  EXPECT_TRUE(client.records.empty());
}

// The volume's answer decides before any request; what the run writes counts
// the objects, the files unpacked from them and, where the volume has no
// links, the files it would have linked.
TEST(UpdateTo, TooLittleRoomEndsTheRunBeforeAnyRequest) {
  Files old_files{{"data/kept.pak", noise(100'000, 7)}};
  const Manifest old_build = manifest_of("1.0.0", "b1", old_files);
  Files files = old_files;
  files["data/new.pak"] = noise(200'000, 8);
  const Manifest manifest = manifest_of("1.0.1", "b2", files);
  // What must be written in any case is the new file twice over, once as its packed object and
  // once unpacked. The kept.pak and Game.exe of the old build need room of their own only on a
  // volume without hard links, where they are copied: 100,000 bytes plus the size of Game.exe.
  const std::uint64_t writes = pack(files["data/new.pak"]).size() + 200'000;
  const std::uint64_t linked = 100'000 + files["Game.exe"].size();
  const struct {
    std::uint64_t free;
    bool hard_links;
    bool fits;
  } cases[] = {
      {with_margin(writes), true, true},
      {with_margin(writes) - 1, true, false},
      {with_margin(writes), false, false},
      {with_margin(writes + linked), false, true},
  };
  for (const auto& c : cases) {
    Client client;
    client.has_installed(old_build, old_files);
    // This stands in for asking the real volume, so each case sets the free space and the link
    // support itself, whatever disk the test runs on.
    client.config.volume_space = [&](const fs::path&) -> vn_sys::Result<vn_sys::VolumeSpace> {
      return vn_sys::VolumeSpace{"Q:\\", c.free, c.hard_links};
    };
    TestSite site = TestSite::start();
    serve_build(site, files);
    const log::Capture log;
    const auto outcome = client.update(site, manifest);
    EXPECT_EQ(outcome.has_value(), c.fits) << c.free;
    // Only a failed run has an error to look into, so the cases that fit stop here.
    if (c.fits) continue;
    const auto* no_room = outcome.error().get<UpdateError::NoRoom>();
    ASSERT_NE(no_room, nullptr) << outcome.error().text();
    EXPECT_EQ(no_room->volume, "Q:\\");
    EXPECT_EQ(no_room->need, with_margin(writes + (c.hard_links ? 0 : linked)));
    EXPECT_EQ(no_room->free, c.free);
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(client.downloads_left(), 0u);
  }

  // A volume that cannot say: the run goes on, and the log says so.
  Client client;
  // With no answer about the volume there is nothing to compare the need with. The update must
  // still succeed, and the log line is the only trace that the check was left out.
  client.config.volume_space = [](const fs::path&) -> vn_sys::Result<vn_sys::VolumeSpace> {
    return std::unexpected(vn_sys::SysError::without_code("no such device"));
  };
  TestSite site = TestSite::start();
  serve_build(site, files);
  const log::Capture log;
  ASSERT_TRUE(client.update(site, manifest));
  EXPECT_TRUE(log.contains("could not be read (no such device): not checked"));
}

}  // namespace
}  // namespace vn_update
