/*
 * Tests verify_files and repair_files against a real version installed in a temporary folder, with
 * a local TestSite as the server. Installed sets up the version; a test then damages files on
 * disk, and repair() verifies them afresh and hands what is wrong to repair_files. The checks
 * cover the result and also what is left behind: the target files, the objects in the store and
 * the partial folder.
 */
#include "update/fetch/repair_run.h"

#include <gtest/gtest.h>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/room.h"
#include "update/stage_testing.h"
#include "update/store.h"
#include "update/verify.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using namespace vn_update::testing;
using vn_test::Reply;
using vn_test::TestSite;

// An installed version, its files proved, and one repair over it with the
// update lock held as the road holds it.
struct Installed {
  // The manifest is built from `files`, so `files` has to stay declared before `manifest`: members
  // are initialised in the order of their declaration, not of this list.
  explicit Installed(Files files_in) : files(std::move(files_in)), manifest(manifest_of("1.0.0", "b1", files)) {
    install(root.path(), manifest, files);
    set_state(root.path(), InstallState{.current = version_name(manifest)});
    config.options.connect_timeout = 5s;
    config.options.stall_timeout = 5s;
  }
  fs::path file(const std::string& path) const {
    return stage_paths::in_folder(version_dir(root.path(), version_name(manifest)), path);
  }
  // value() throws when verify_files fails, as it does once `cancel` is set, so a test must not
  // cancel before it calls this or repair().
  std::vector<WrongFile> wrong() const {
    return verify_files(version_dir(root.path(), version_name(manifest)), manifest, {}, cancel).value();
  }
  // The damage is looked for at the time of the call, so files must be spoiled before it. The lock
  // is held by a local and outlives the context that refers to it.
  std::expected<Repaired, UpdateError> repair(const TestSite& site) {
    auto lock = take_lock(root.path(), 600s);
    EXPECT_TRUE(lock);
    FetchContext context{.base = site.url("/"), .lock = *lock, .root = root.path(),
                         .progress = [this](const UpdateProgress& record) {
                           if (on_progress) on_progress(record);
                         },
                         .cancel = cancel, .config = config};
    return repair_files(context, manifest, wrong());
  }

  vn_sys::testing::TempFolder root;
  Files files;
  Manifest manifest;
  FetchConfig config = fetch_config(0);
  std::atomic<bool> cancel{false};
  std::function<void(const UpdateProgress&)> on_progress;
};

// One file for each kind of damage: a has the right size but another last letter, b is a byte
// short, d/e is gone with its folder, f has become a folder. c stays whole and must not be named.
TEST(VerifyFiles, NamesEachWrongFileWithItsReasonInOrder) {
  Installed installed(Files{{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}, {"d/e", "eeee"}, {"f", "ffff"}});
  write_file(installed.file("a"), "aaab");
  write_file(installed.file("b"), "bbb");
  ASSERT_TRUE(vn_sys::remove_file(installed.file("d/e")));
  ASSERT_TRUE(vn_sys::remove_folder(installed.file("d")));
  ASSERT_TRUE(vn_sys::remove_file(installed.file("f")));
  write_file(installed.file("f") / "x", "x");
  std::vector<std::uint64_t> seen;
  const auto wrong = verify_files(version_dir(installed.root.path(), "1.0.0-b1"), installed.manifest,
                                  [&](std::uint64_t done, std::uint64_t) { seen.push_back(done); },
                                  installed.cancel);
  ASSERT_TRUE(wrong);
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& file : *wrong) shown.emplace_back(file.entry.path, file.reason);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"a", "has other content"}, {"b", "is 3 bytes, not 4"}, {"d/e", "is missing"},
                       {"f", "is a folder"}}));
  // Progress comes once for each file, the whole, the short and the missing alike, and ends at the
  // sum the manifest gives, not at the bytes found on disk.
  ASSERT_EQ(seen.size(), installed.manifest.files.size());
  EXPECT_EQ(seen.back(), file_bytes(installed.manifest.files));

  // With cancel set beforehand the check gives an error, not a short list that could be taken for
  // a full one.
  installed.cancel = true;
  EXPECT_FALSE(verify_files(version_dir(installed.root.path(), "1.0.0-b1"), installed.manifest, {},
                            installed.cancel));
}

// An object that inflates to another file is fetched again once; a second
// time ends the repair with the wrong file as it was. The first wrong one
// here is one an earlier try left in downloads.
TEST(RepairFiles, AnObjectThatComesWrongIsFetchedAgainOnce) {
  for (const bool wrong_twice : {false, true}) {
    Installed installed(Files{{"data/a.pak", "right content 1"}});
    write_file(installed.file("data/a.pak"), "damaged");
    const std::string wrong = pack("right content 2");
    // Both objects have the same packed size, so the length cannot give the wrong one away; only
    // unpacking it can.
    ASSERT_EQ(wrong.size(), pack("right content 1").size());
    // Stored under the hash of the right content, so the repair takes it for the object it needs
    // and asks the site for nothing in its first round.
    write_file(object_path(installed.root.path(), sha256_of("right content 1")), wrong);
    TestSite site = TestSite::start();
    site.serve(object_target("right content 1"), wrong_twice ? wrong : pack("right content 1"));
    const log::Capture log;
    const auto repaired = installed.repair(site);
    if (wrong_twice) {
      ASSERT_FALSE(repaired);
      EXPECT_TRUE(repaired.error().is<UpdateError::CameTwice>()) << repaired.error().text();
      // The bad object never gets as far as the move, so the damaged file is still the one on
      // disk.
      EXPECT_EQ(read_text(installed.file("data/a.pak")), "damaged");
    } else {
      ASSERT_TRUE(repaired) << repaired.error().text();
      EXPECT_EQ(repaired->files, 1u);
      EXPECT_EQ(read_text(installed.file("data/a.pak")), "right content 1");
      EXPECT_FALSE(is_there(object_path(installed.root.path(), sha256_of("right content 1"))));
    }
    EXPECT_TRUE(log.contains("WARN data/a.pak: the object inflates to another file: fetched again from zero"));
    // One request in both cases: the first round uses the planted object, the second downloads. In
    // the failing case the repair ends before a third round could ask again.
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_FALSE(is_there(partial_dir(installed.root.path(), "1.0.0-b1")));
  }
}

TEST(RepairFiles, ACancelDuringTheFetchKeepsWhatCameAndChangesNoFile) {
  Installed installed(Files{{"data/big.pak", noise(300 * 1024)}, {"data/small.pak", "small"}});
  write_file(installed.file("data/big.pak"), "damaged");
  ASSERT_TRUE(vn_sys::remove_file(installed.file("data/small.pak")));
  const std::string object = pack(installed.files["data/big.pak"]);
  TestSite site = TestSite::start();
  site.serve(object_target("small"), pack("small"));
  // The reply promises the whole object, sends no more than its first 100 KiB and then hangs, so
  // the download is still under way when the cancel comes.
  site.route(object_target(installed.files["data/big.pak"]),
             Reply()
                 .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(object.size()) + "\r\n\r\n")
                 .send(object.substr(0, 100 * 1024))
                 .hang());
  // One connection, so the two objects are not downloaded side by side.
  installed.config.connections = 1;
  installed.on_progress = [&](const UpdateProgress& record) {
    // Cancelling only once done is above 0 makes sure that some bytes had come, which the size
    // check on the part file below relies on.
    if (record.file == "data/big.pak" && record.kind == UpdateProgress::Kind::Download && record.done > 0) {
      installed.cancel = true;
    }
  };
  const auto repaired = installed.repair(site);
  ASSERT_FALSE(repaired);
  EXPECT_TRUE(repaired.error().is<UpdateError::Cancelled>()) << repaired.error().text();
  // An unfinished download lies beside its object's place, under the same name with ".part" added.
  const fs::path part = fs::path(object_path(installed.root.path(), sha256_of(installed.files["data/big.pak"]))) += ".part";
  EXPECT_GT(vn_sys::file_info(part).value().size, 0u);
  EXPECT_EQ(read_text(installed.file("data/big.pak")), "damaged");
  // Even if the small object came whole, its file is not put back: unpacking starts only after the
  // fetch of the whole round has succeeded.
  EXPECT_FALSE(is_there(installed.file("data/small.pak")));
  EXPECT_FALSE(is_there(partial_dir(installed.root.path(), "1.0.0-b1")));
}

}  // namespace
}  // namespace vn_update
