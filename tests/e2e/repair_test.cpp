// The real launcher proving an installed version's files and fetching back
// those a scanner took or a disk damaged.
#include "road_test.h"

namespace {

using namespace vn_e2e;

// 1.0.1 is both installed and on the test site, so a damaged file of it has an object to come back
// from. 1.0.0 is installed without its manifest ever being served.
class RepairTest : public RoadTest {
 protected:
  // 1.0.1 current and 1.0.0 before it, sharing data/shared.pak by a hard
  // link as an update leaves them.
  void SetUp() override {
    Files old_files = build("level one");
    old_files["data/shared.pak"] = noise(70'000, 1);
    old_ = manifest_of("1.0.0", "a", old_files);
    install(root_, old_, old_files);

    files_ = build("level two");
    // The content is the same in both versions, so one file on disk can stand under both names.
    files_["data/shared.pak"] = old_files["data/shared.pak"];
    files_["data/a.pak"] = noise(50'000, 2);
    files_["data/b.pak"] = noise(40'000, 3);
    files_["data/c.pak"] = "c";
    files_["data/d.pak"] = "d";
    // Left whole by the tests. With Game.exe, data/level.txt, data/shared.pak and the four above
    // it makes 8 files, the number a repair reports.
    files_["data/ok.pak"] = noise(30'000, 4);
    current_ = put_on_site("1.0.1", "b", files_);
    install(root_, current_, files_);
    const fs::path shared = file_of(current_, "data/shared.pak");
    // The name is taken by the installed copy and has to be free before a link can be made there.
    ASSERT_TRUE(vn_sys::remove_file(shared));
    ASSERT_TRUE(vn_sys::hard_link(file_of(old_, "data/shared.pak"), shared));
    set_state(root_, InstallState{.current = version_name(current_), .previous = version_name(old_)});
  }

  fs::path file_of(const Manifest& manifest, const std::string& path) const {
    return stage_paths::in_folder(version_dir(root_, version_name(manifest)), path);
  }

  // The right content by path, which damage on disk does not touch. Objects are named by their
  // content, so the tests work out an object's target from here and not from the installed file.
  Files files_;
  Manifest old_, current_;
};

TEST_F(RepairTest, PutsBackWhatIsMissingOrDamagedAndNothingElse) {
  // A file the game wrote stays as it is.
  write_file(file_of(current_, "saves/slot1.sav"), "mine");
  // How one file is spoiled, and what the log must say after its path.
  const struct {
    std::string path;
    std::function<void(const fs::path&)> damage;
    std::string logged;
  } cases[] = {
      {"data/a.pak",
       [](const fs::path& file) {
         // One bit changes and the size stays 50000, so comparing sizes alone would not find it.
         std::string bytes = read_text(file);
         bytes[20'000] ^= 1;
         write_file(file, bytes);
       },
       "has other content"},
      {"data/b.pak", [](const fs::path& file) { write_file(file, read_text(file).substr(0, 1000)); },
       "is 1000 bytes, not 40000"},
      {"data/c.pak", [](const fs::path& file) { ASSERT_TRUE(vn_sys::remove_file(file)); }, "is missing"},
      {"data/d.pak",
       [](const fs::path& file) {
         // The file has to go first: its name becomes the folder that holds inside.txt.
         ASSERT_TRUE(vn_sys::remove_file(file));
         write_file(file / "inside.txt", "x");
       },
       "is a folder"},
      // Written through the link: the old version's name sees the same damage.
      {"data/shared.pak",
       [](const fs::path& file) {
         std::string bytes = read_text(file);
         bytes[1] ^= 1;
         write_file(file, bytes);
       },
       "has other content"},
  };
  for (const auto& c : cases) c.damage(file_of(current_, c.path));
  // Read after the damage, so these are the spoiled bytes that 1.0.0 sees through the link. The
  // check further down expects them unchanged, not mended.
  const std::string old_shared = read_text(file_of(old_, "data/shared.pak"));

  const LaunchResult run = launch(with_base({"--repair", "--game-args", "--run-for 100"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  std::vector<std::string> expected_objects;
  for (const auto& c : cases) {
    EXPECT_NE(run.log.find("WARN  " + c.path + " " + c.logged), std::string::npos) << c.path << run.log;
    // data/shared.pak is fetched like the others: the copy in 1.0.0 is the same spoiled file and
    // cannot serve as a source.
    expected_objects.push_back(object_target(files_[c.path]));
  }
  EXPECT_NE(run.output.find("Checking the files \u00b7 "), std::string::npos) << run.output;
  // Five damaged files out of eight; the three whole ones are Game.exe, data/level.txt and
  // data/ok.pak.
  EXPECT_NE(run.output.find("Varnel 1.0.1: 5 of 8 files repaired ("), std::string::npos) << run.output;
  auto requested = objects_requested();
  // Both lists are sorted because the order of the downloads does not matter here. Comparing whole
  // lists still catches a file fetched twice or one fetched without need.
  std::ranges::sort(requested);
  std::ranges::sort(expected_objects);
  EXPECT_EQ(requested, expected_objects);
  expect_files_right(root_, current_);
  EXPECT_EQ(read_text(file_of(current_, "saves/slot1.sav")), "mine");
  // The old version's copy was not written through: it is as it was, and
  // is proved when that version is current again.
  EXPECT_EQ(read_text(file_of(old_, "data/shared.pak")), old_shared);
  // Different ids mean the link is broken: the repaired file is a new one put under the name, not
  // new bytes written into the shared file.
  EXPECT_NE(vn_sys::file_id(file_of(old_, "data/shared.pak")).value(),
            vn_sys::file_id(file_of(current_, "data/shared.pak")).value());
  EXPECT_FALSE(is_there(partial_dir(root_, version_name(current_))));
  EXPECT_NE(run.log.find("the game ended"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, version_name(current_));

  // All right now: nothing is fetched, not even the website's manifest.
  const std::size_t requests = site_.requests().size();
  const LaunchResult again = launch(with_base({"--repair", "--no-start"}));
  EXPECT_EQ(again.exit_code, 0u) << again.log;
  EXPECT_NE(again.output.find("Varnel 1.0.1: 8 files checked, all right.\n"), std::string::npos) << again.output;
  // The site is up and was given as the base, so an unchanged count shows that the second run did
  // not ask it.
  EXPECT_EQ(site_.requests().size(), requests);
}

TEST_F(RepairTest, ChangesNothingWhenTheWebsiteCannotBeReachedOrTheGameHoldsTheFile) {
  const fs::path damaged = file_of(current_, "data/a.pak");
  // Damaged once for both runs below. Neither may change it, so the same bytes are expected after
  // each.
  write_file(damaged, "damaged");

  const LaunchResult offline = launch({"--repair", "--base", k_refused_base});
  EXPECT_EQ(offline.exit_code, 2u) << offline.log;
  EXPECT_NE(offline.output.find("Could not reach 127.0.0.1."), std::string::npos) << offline.output;
  EXPECT_EQ(read_text(damaged), "damaged");

  {
    // The game has the file open, as Windows games hold their data files.
    auto held = vn_sys::File::open(damaged, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                   vn_sys::ShareRead);
    // Sharing for reading lets the launcher still read the file and find the damage, but not
    // replace it while this handle is open.
    ASSERT_TRUE(held);
    const LaunchResult run = launch(with_base({"--repair"}));
    EXPECT_EQ(run.exit_code, 5u) << run.log;
    EXPECT_NE(run.output.find("Close Varnel, then try again.\n"), std::string::npos) << run.output;
    EXPECT_NE(run.log.find("WARN  data/a.pak is in use: "), std::string::npos) << run.log;
    // The file in use is noticed before anything is downloaded, so no object is asked for.
    EXPECT_TRUE(objects_requested().empty());
  }
  EXPECT_EQ(read_text(damaged), "damaged");
  EXPECT_EQ(state().current, version_name(current_));
}

TEST_F(RepairTest, AnObjectTheWebsiteLacksEndsWithCode4) {
  // Replaces the good answer that SetUp put on the site for this object; the manifest still lists
  // it.
  site_.route(object_target(files_["data/c.pak"]),
              Reply().send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(vn_sys::remove_file(file_of(current_, "data/c.pak")));
  const LaunchResult run = launch(with_base({"--repair", "--no-start"}));
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.output.find("A file of the update was not right"), std::string::npos) << run.output;
}

// Built on RoadTest, because the fixture above would install two versions first.
TEST_F(RoadTest, RepairWithNothingInstalledEndsWithCode4) {
  const LaunchResult run = launch(with_base({"--repair"}));
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_NE(run.log.find("WARN  no whole version to repair (install.json: none)"), std::string::npos) << run.log;
  // The base is a site that answers, so no requests means the run ended before asking it.
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
