#include <gtest/gtest.h>

#include "update/stage.h"
#include "update/stage_testing.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using vn_sys::testing::TempFolder;

std::string name_of(const Manifest& manifest) { return version_name(manifest); }

TEST(PlanUpdate, FirstInstallFetchesEverything) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"b/c.txt", "gamma"}, {"b/d.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  const UpdatePlan plan = plan_update(root.path(), manifest);
  EXPECT_TRUE(plan.reuse.empty());
  EXPECT_EQ(plan.fetch, manifest.files);
  EXPECT_EQ(plan.bytes_reused, 0u);
  // Two files with one content need its object once.
  EXPECT_EQ(plan.packed_to_fetch, entry_of("a.txt", "alpha").packed +
                                      entry_of("b/c.txt", "gamma").packed +
                                      entry_of("Game.exe", "MZ the game").packed);
}

TEST(PlanUpdate, ReusesByPathThenByContent) {
  TempFolder root;
  Files old_files{{"a.txt", "alpha"}, {"moved/old.txt", "moving"}, {"same.txt", "twice"}};
  const Manifest old = manifest_of("1.0", "old", old_files);
  install(root.path(), old, old_files);
  set_state(root.path(), InstallState{.current = name_of(old)});

  Files new_files{{"a.txt", "alpha"},
                  {"b.txt", "new content"},
                  {"new/place.txt", "moving"},
                  {"twin1.txt", "twice"},
                  {"twin2.txt", "twice"}};
  const Manifest manifest = manifest_of("1.1", "new", new_files);
  const UpdatePlan plan = plan_update(root.path(), manifest);

  const fs::path old_folder = version_dir(root.path(), name_of(old));
  const std::vector<ReuseItem> reuse{
      {manifest.files[0], old_folder / "Game.exe"},
      {manifest.files[1], old_folder / "a.txt"},
      {manifest.files[3], old_folder / "moved" / "old.txt"},
      {manifest.files[4], old_folder / "same.txt"},
      {manifest.files[5], old_folder / "same.txt"},
  };
  EXPECT_EQ(plan.reuse, reuse);
  EXPECT_EQ(paths_of(plan.fetch), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(plan.packed_to_fetch, manifest.files[2].packed);
  EXPECT_EQ(plan.bytes_reused, std::string("MZ the game").size() + 5 + 6 + 5 + 5);
}

TEST(PlanUpdate, LooksInCurrentThenPreviousThenOtherFoldersByName) {
  TempFolder root;
  Files files{{"f.txt", "shared"}};
  // Installed in every folder; which one gives the file shows the order.
  const Manifest m_a = manifest_of("1.0", "a", files);
  const Manifest m_b = manifest_of("1.0", "b", files);
  const Manifest m_c = manifest_of("1.0", "c", files);
  const Manifest m_d = manifest_of("1.0", "d", files);
  for (const auto* m : {&m_a, &m_b, &m_c, &m_d}) install(root.path(), *m, files);
  const Manifest wanted = manifest_of("2.0", "z", files);
  const auto source_of_f = [&] {
    const UpdatePlan plan = plan_update(root.path(), wanted);
    EXPECT_EQ(plan.reuse.size(), 2u);
    return plan.reuse.size() == 2 ? plan.reuse[1].source : fs::path();
  };
  const auto folder = [&](const Manifest& m) { return version_dir(root.path(), name_of(m)) / "f.txt"; };

  set_state(root.path(), InstallState{.current = name_of(m_c), .previous = name_of(m_d)});
  EXPECT_EQ(source_of_f(), folder(m_c));
  ASSERT_TRUE(vn_sys::remove_file(folder(m_c)));
  EXPECT_EQ(source_of_f(), folder(m_d));
  ASSERT_TRUE(vn_sys::remove_file(folder(m_d)));
  EXPECT_EQ(source_of_f(), folder(m_a));
  // A file of the wrong size is not offered.
  write_file(folder(m_a), "shared!");
  EXPECT_EQ(source_of_f(), folder(m_b));
}

TEST(PlanUpdate, FoldersThatAreNoInstalledVersionOfferNothing) {
  TempFolder root;
  Files files{{"f.txt", "shared"}};
  const Manifest wanted = manifest_of("2.0", "z", files);
  const Manifest other = manifest_of("1.0", "a", files);
  // A ".partial" folder with a manifest.json, a folder whose manifest names
  // another version, and a folder with a manifest that does not read.
  const fs::path versions = versions_dir(root.path());
  for (const char* name : {"1.0-a.partial", "1.0-b", "1.0-c"}) {
    write_file(versions / name / "f.txt", "shared");
    write_file(versions / name / "Game.exe", "MZ the game");
  }
  write_file(versions / "1.0-a.partial" / "manifest.json", write_manifest(other));
  write_file(versions / "1.0-b" / "manifest.json", write_manifest(other));
  write_file(versions / "1.0-c" / "manifest.json", "{");
  const UpdatePlan plan = plan_update(root.path(), wanted);
  EXPECT_TRUE(plan.reuse.empty());
  EXPECT_EQ(plan.fetch.size(), 2u);
}

TEST(MarkChanged, MovesFilesToFetchInPathOrder) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}, {"d.txt", "beta"}};
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  files["c.txt"] = "changed";
  const Manifest manifest = manifest_of("1.1", "new", files);
  UpdatePlan plan = plan_update(root.path(), manifest);
  ASSERT_EQ(paths_of(plan.fetch), std::vector<std::string>{"c.txt"});

  mark_changed(plan, {manifest.files[4], manifest.files[1]});  // d.txt, a.txt
  EXPECT_EQ(paths_of(plan.fetch), (std::vector<std::string>{"a.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(paths_of(plan.reuse), (std::vector<std::string>{"Game.exe", "b.txt"}));
  EXPECT_EQ(plan.packed_to_fetch, manifest.files[1].packed + manifest.files[3].packed +
                                      manifest.files[4].packed);
  EXPECT_EQ(plan.bytes_reused, manifest.files[0].bytes + manifest.files[2].bytes);
}

}  // namespace
}  // namespace vn_update
