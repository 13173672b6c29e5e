/*
 * Runs clean_up on real folders under a temporary root and compares what stays on disk with the
 * returned report and, where something is left behind, with the log. The fixture installs three
 * versions but names two of them in the install state, so its tests start with one spare version.
 * They add stray entries or downloads, set write times where age decides, and then call clean_up
 * once. The last test builds its own roots, because it needs a state that names no current
 * version.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update/log.h"
#include "update/stage.h"
#include "update/stage_testing.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using namespace std::chrono_literals;
using stage_paths::shown;
using vn_sys::testing::TempFolder;

constexpr auto kDay = std::chrono::hours(24);

// A negative age gives a write time in the future. ASSERT_FALSE returns from this helper alone, so
// after a failure here the calling test still runs on.
void written_ago(const fs::path& path, std::chrono::hours ago) {
  std::error_code error;
  fs::last_write_time(path, fs::file_time_type::clock::now() - ago, error);
  ASSERT_FALSE(error) << error.message();
}

// The names come in the order of sorted_entries, so expected lists must be sorted too. A folder
// that cannot be listed gives an empty list, just as an empty one does.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (const auto entries = stage_paths::sorted_entries(folder)) {
    for (const auto& entry : *entries) names.push_back(entry.name);
  }
  return names;
}

class CleanUp : public ::testing::Test {
 protected:
  CleanUp() {
    Files old_files{{"a.txt", "oldest"}};
    Files c_files{{"a.txt", "current"}, {"b.txt", "both"}};
    Files p_files{{"a.txt", "previous"}, {"b.txt", "both"}};
    // Installed like the other two but named by neither key of the state, which makes 0.9-o the
    // version to remove.
    const Manifest oldest = manifest_of("0.9", "o", old_files);
    current = manifest_of("1.1", "c", c_files);
    previous = manifest_of("1.0", "p", p_files);
    install(root.path(), oldest, old_files);
    install(root.path(), current, c_files);
    install(root.path(), previous, p_files);
    set_state(root.path(), InstallState{.current = version_name(current),
                                        .previous = version_name(previous)});
  }
  fs::path downloads() const { return root.path() / "downloads"; }

  TempFolder root;
  Manifest current;
  Manifest previous;
};

TEST_F(CleanUp, KeepsOnlyTheCurrentAndThePreviousVersion) {
  const fs::path versions = versions_dir(root.path());
  write_file(versions / "stray.txt", "stray");
  write_file(versions / "1.2-n.partial" / "a.txt", "half built");
  write_file(versions / "0.8-d.del" / "a.txt", "half removed");
  write_file(versions / "1.1-c2" / "a.txt", "no manifest");

  write_file(versions / "Saves" / "slot1.sav", "a person's");

  log::Capture capture;
  const CleanUpReport report = clean_up(root.path());
  // A version-named folder without the manifest staging writes, and
  // anything not named like a version, is not the launcher's.
  EXPECT_EQ(names_in(versions), (std::vector<std::string>{"1.0-p", "1.1-c", "1.1-c2", "Saves", "stray.txt"}));
  // The report follows the sorted listing, so 0.9-o stands between the two leftovers, and the
  // comparison checks the order as well as the paths.
  const std::vector<fs::path> removed{versions / "0.8-d.del", versions / "0.9-o", versions / "1.2-n.partial"};
  EXPECT_EQ(report.removed, removed);
  EXPECT_TRUE(report.left.empty());
  for (const char* other : {"1.1-c2", "Saves", "stray.txt"}) {
    EXPECT_TRUE(capture.contains("INFO " + shown(versions / other) + " is not Varnel's: left as it is")) << other;
  }
}

TEST_F(CleanUp, KeepsObjectsALaterTryMayWant) {
  // The hash of a.txt in the current version. clean_up finds it in that version's manifest and
  // removes the object without looking at its age, so one hour old is enough.
  const std::string needed_by_current = sha256_of("current");
  // 63 digits and one letter make the 64 characters of a hash. The letter matters for the name
  // ending in a capital E, which is not taken as a download of the launcher.
  const std::string young = std::string(63, '1') + "a";
  const std::string old = std::string(63, '2') + "b";
  const std::string future = std::string(63, '3') + "c";
  const std::string part = std::string(63, '4') + "d";
  const std::string upper = std::string(63, '5') + "E";
  const struct {
    std::string name;
    std::chrono::hours age;
    bool stays;
  } cases[] = {
      {needed_by_current + ".bin", 1h, false},  // now lives in a kept version
      {young + ".bin", 13 * kDay, true},
      {old + ".bin", 15 * kDay, false},
      {future + ".bin", -2 * kDay, true},
      {part + ".bin.part", 13 * kDay, true},
      {old + ".bin.part", 15 * kDay, false},
      // Not named as the launcher names its downloads: not its own.
      {part + ".bin.part.x", 1h, true},
      {upper + ".bin", 1h, true},
      {young + ".txt", 1h, true},
  };
  for (const auto& c : cases) {
    write_file(downloads() / c.name, "object");
    // The time is set after the write, since writing the file would set it to now again. The ages
    // of 13 and 15 days lie on either side of the keep time.
    written_ago(downloads() / c.name, c.age);
  }
  // A folder named like an object is not one.
  write_file(downloads() / (std::string(64, '6') + ".bin") / "inside", "x");

  const CleanUpReport report = clean_up(root.path());
  std::vector<std::string> staying;
  for (const auto& c : cases) {
    if (c.stays) staying.push_back(c.name);
  }
  // The table is in order of cases while names_in is sorted, so the names are sorted first and the
  // folder's name is then inserted at its sorted place.
  std::sort(staying.begin(), staying.end());
  staying.insert(std::lower_bound(staying.begin(), staying.end(), std::string(64, '6') + ".bin"),
                 std::string(64, '6') + ".bin");
  EXPECT_EQ(names_in(downloads()), staying);
  // The fixture's spare version is in report.removed too, so only paths directly in downloads are
  // counted.
  const auto removed_here = std::count_if(report.removed.begin(), report.removed.end(),
                                         [&](const fs::path& p) { return p.parent_path() == downloads(); });
  // Nine cases and the folder make ten entries. Six cases and the folder stay, which leaves three
  // removed: the held object and the two that are 15 days old.
  EXPECT_EQ(static_cast<std::size_t>(removed_here), std::size(cases) + 1 - staying.size());
}

TEST_F(CleanUp, WhatCannotBeRemovedIsLoggedListedAndLeft) {
  const fs::path held = downloads() / (std::string(64, '7') + ".bin");
  write_file(held, "held");
  // Past the keep time and in no kept manifest, so clean_up does try to remove it and the open
  // handle is the one thing in the way.
  written_ago(held, 15 * kDay);
  // Held open without delete sharing, as another program might.
  auto holder = vn_sys::File::open(held, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                   vn_sys::ShareRead);
  ASSERT_TRUE(holder) << holder.error().text();

  log::Capture capture;
  const CleanUpReport report = clean_up(root.path());
  // A failed removal goes to left with its error and is not returned as a failure of clean_up. The
  // spare version was removed, so it adds no second entry.
  ASSERT_EQ(report.left.size(), 1u);
  EXPECT_EQ(report.left[0].path, held);
  EXPECT_TRUE(capture.contains("WARN " + shown(held) + " is left for next time: " +
                               report.left[0].error.text()));
  EXPECT_EQ(names_in(downloads()), std::vector<std::string>{std::string(64, '7') + ".bin"});
  EXPECT_EQ(names_in(versions_dir(root.path())), (std::vector<std::string>{"1.0-p", "1.1-c"}));
}

// Clean-up follows a version made current; when install.json names none
// (missing, or held by another program), no version is known to be spare.
TEST(CleanUpNoCurrentVersion, LeavesEveryVersionFolder) {
  for (const char* state : {"", "{\"format\": 1}", "not json"}) {
    TempFolder root;
    // The file is written only for a state that has text, so the loop can also cover a root
    // without install.json.
    if (*state != '\0') write_file(root.path() / "install.json", state);
    write_file(versions_dir(root.path()) / "1.0-a" / "a.txt", "a");
    const std::string object = std::string(64, '8') + ".bin";
    write_file(root.path() / "downloads" / object, "stray");
    written_ago(root.path() / "downloads" / object, 15 * kDay);
    log::Capture capture;
    const CleanUpReport report = clean_up(root.path());
    EXPECT_EQ(names_in(versions_dir(root.path())), std::vector<std::string>{"1.0-a"}) << state;
    // clean_up logs this on the branch that does not list versions at all.
    EXPECT_TRUE(capture.contains("WARN no version is current: " +
                                 shown(versions_dir(root.path())) + " is left as it is"));
    // Downloads are still cleaned without a current version. No version is kept, so no object
    // counts as held and age alone decides: 15 days is too old.
    EXPECT_EQ(report.removed, std::vector<fs::path>{root.path() / "downloads" / object});
  }
}

}  // namespace
}  // namespace vn_update
