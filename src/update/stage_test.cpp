/*
 * Runs staging and version folder removal on real files in temporary folders and checks what is
 * left on disk, what is logged and what the progress function hears. A staging test builds a
 * manifest, installs an older version or publishes objects as the case needs, plans, and then
 * stages from that plan. The order matters: install.json and the installed files must be in place
 * before planning, while a file edited after planning plays the one that changed behind the plan's
 * back. Only linking, the finishing rename and its clock are ever replaced by fakes.
 */
#include "update/stage.h"

#include <gtest/gtest.h>

#include "sys/process.h"
#include "update/log.h"
#include "update/stage_testing.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using stage_paths::shown;
using vn_sys::testing::TempFolder;

std::string name_of(const Manifest& manifest) { return version_name(manifest); }

// Gives the identity of the file behind a path, so that two names of one file compare equal. A
// failed lookup is recorded as a test failure and yields a default id, so the caller can go on,
// but two failed lookups may then look like a link.
vn_sys::FileId id_of(const fs::path& path) {
  const auto id = vn_sys::file_id(path);
  EXPECT_TRUE(id) << vn_sys::path_text(path);
  return id.value_or(vn_sys::FileId{});
}

// Every file of the manifest holds its content in the version folder.
void expect_version(const fs::path& root, const Manifest& manifest, const Files& files) {
  const fs::path folder = version_dir(root, name_of(manifest));
  for (const auto& [path, content] : files) {
    EXPECT_EQ(read_text(stage_paths::in_folder(folder, path)), content) << path;
  }
  // The manifest is compared as text, so the staged manifest.json must be byte for byte what
  // write_manifest gives.
  EXPECT_EQ(read_text(folder / "manifest.json"), write_manifest(manifest));
  // The build gets its final name by a rename, so nothing may remain under the partial name once
  // the version is there.
  EXPECT_FALSE(is_there(partial_dir(root, name_of(manifest))));
}

// With no installed version there is nothing to reuse, so every file must come from its object,
// including the Game.exe that manifest_of adds to the listed files.
TEST(StageVersion, FirstInstallUnpacksEveryFile) {
  TempFolder root;
  // a.txt and twin.txt have the same content and so share one object, yet each must be placed and
  // reported. deep/er/b.txt needs two folders that do not exist yet.
  Files files{{"a.txt", "alpha"}, {"deep/er/b.txt", "beta"}, {"twin.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  publish(root.path(), files);
  const UpdatePlan plan = plan_update(root.path(), manifest);

  std::vector<std::pair<std::string, Placement>> placed;
  const auto outcome = stage_version(root.path(), manifest, plan, objects_in(root.path()),
                                     [&](const FileEntry& entry, Placement how) {
                                       placed.emplace_back(entry.path, how);
                                     });
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<Staged>(*outcome));
  EXPECT_EQ(std::get<Staged>(*outcome).folder, version_dir(root.path(), name_of(manifest)));
  expect_version(root.path(), manifest, files);
  // Progress is compared with its order, not as a set: the files may be unpacked on several
  // threads, but the calls must follow the plan.
  const std::vector<std::pair<std::string, Placement>> expected{
      {"Game.exe", Placement::Unpacked},
      {"a.txt", Placement::Unpacked},
      {"deep/er/b.txt", Placement::Unpacked},
      {"twin.txt", Placement::Unpacked}};
  EXPECT_EQ(placed, expected);
}

// An update that changes one file must cost one download and give the other files a second name
// instead of a second copy.
TEST(StageVersion, OneChangedFileOfAThousandLinksTheOthers) {
  TempFolder root;
  Files files;
  // Dividing by 100 spreads the 999 files over the folders data/0 to data/9; f500 lands in data/5,
  // which is the path changed below.
  for (int i = 0; i < 999; ++i) files["data/" + std::to_string(i / 100) + "/f" + std::to_string(i)] = "content " + std::to_string(i);
  const Manifest old = manifest_of("1.0", "old", files);  // with Game.exe: 1000 files
  ASSERT_EQ(old.files.size(), 1000u);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});

  files["data/5/f500"] = "changed";
  const Manifest manifest = manifest_of("1.1", "new", files);
  // Only the changed file has an object. If staging tried to unpack any other file, it would find
  // nothing and could not end in Staged.
  publish(root.path(), Files{{"data/5/f500", "changed"}});
  const UpdatePlan plan = plan_update(root.path(), manifest);
  // Of 1000 files one has changed, which leaves 999: the 998 other data files and Game.exe.
  ASSERT_EQ(plan.reuse.size(), 999u);
  EXPECT_EQ(paths_of(plan.fetch), std::vector<std::string>{"data/5/f500"});

  ASSERT_TRUE(std::holds_alternative<Staged>(stage(root.path(), manifest, plan)));
  expect_version(root.path(), manifest, files);
  const fs::path old_folder = version_dir(root.path(), name_of(old));
  const fs::path new_folder = version_dir(root.path(), name_of(manifest));
  int linked = 0;
  for (const auto& file : manifest.files) {
    // Equal ids mean one file under two names. A copy would pass the content check above but have
    // an id of its own, so only this loop proves the linking; f500 was unpacked and is the one not
    // counted.
    const auto was = id_of(stage_paths::in_folder(old_folder, file.path));
    const auto is = id_of(stage_paths::in_folder(new_folder, file.path));
    if (was == is) ++linked;
  }
  EXPECT_EQ(linked, 999);
}

// Planning and staging may lie far apart, so staging must not rely on what the plan saw. The test
// stages twice from one plan: first without an object for the edited file, then with it.
TEST(StageVersion, ReusedFileEditedAfterPlanningIsCaughtByItsHash) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}};
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  files["c.txt"] = "gamma";
  const Manifest manifest = manifest_of("1.1", "new", files);
  publish(root.path(), Files{{"c.txt", "gamma"}});
  const UpdatePlan plan = plan_update(root.path(), manifest);
  // Game.exe, a.txt and b.txt are held by the old version; c.txt is new and the only one published
  // so far.
  ASSERT_EQ(plan.reuse.size(), 3u);

  // Same size, other content: only the hash tells.
  const fs::path edited = version_dir(root.path(), name_of(old)) / "a.txt";
  write_file(edited, "ALPHA");
  log::Capture capture;
  const auto first = stage(root.path(), manifest, plan);
  ASSERT_TRUE(std::holds_alternative<ChangedOnDisk>(first));
  EXPECT_EQ(std::get<ChangedOnDisk>(first).text(), "changed on disk, to be fetched: a.txt");
  EXPECT_TRUE(capture.contains("WARN " + shown(edited) + " changed on disk: a.txt must be fetched"));
  // Neither name may be left behind: a folder under the version name would count as complete,
  // though a.txt is missing from it.
  EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest))));
  EXPECT_FALSE(is_there(partial_dir(root.path(), name_of(manifest))));

  // With its object downloaded, the file is unpacked instead.
  publish(root.path(), Files{{"a.txt", "alpha"}});
  std::vector<std::pair<std::string, Placement>> placed;
  // The plan is passed again unaltered, with a.txt still in its reuse list, so staging itself has
  // to turn from the edited file to the object.
  const auto second = stage_version(root.path(), manifest, plan, objects_in(root.path()),
                                    [&](const FileEntry& entry, Placement how) {
                                      placed.emplace_back(entry.path, how);
                                    });
  ASSERT_TRUE(second && std::holds_alternative<Staged>(*second));
  EXPECT_TRUE(capture.contains("WARN " + shown(edited) +
                               " changed on disk: a.txt is inflated from its object"));
  expect_version(root.path(), manifest, files);
  // a.txt comes last although it stands before b.txt in the reuse list: a reused file that proves
  // changed is made from its object only after the files the plan meant to fetch.
  const std::vector<std::pair<std::string, Placement>> expected{
      {"Game.exe", Placement::Reused},
      {"b.txt", Placement::Reused},
      {"c.txt", Placement::Unpacked},
      {"a.txt", Placement::Unpacked}};
  EXPECT_EQ(placed, expected);
}

// A version that was staged before but never made current must be accepted as it stands, without a
// new build.
TEST(StageVersion, WholeFolderIsStagedAtOnce) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  install(root.path(), manifest, files);
  log::Capture capture;
  // Nothing is downloaded: staging would fail if it tried to unpack.
  const auto outcome = stage(root.path(), manifest, plan_update(root.path(), manifest));
  ASSERT_TRUE(std::holds_alternative<Staged>(outcome));
  // The whole log is compared, so planning, which also runs under the capture, must not write a
  // line either.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "INFO " + shown(version_dir(root.path(), name_of(manifest))) +
                                 " is whole already"});
}

// The current version may be running or be the only one that works, so staging must neither remove
// it nor repair it in place, even when it is damaged.
TEST(StageVersion, CurrentFolderMissingAFileIsRefusedAndLeftAlone) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  install(root.path(), manifest, files);
  const fs::path folder = version_dir(root.path(), name_of(manifest));
  // manifest.json stays and still equals the manifest, so only the missing game file shows that
  // the folder is damaged.
  ASSERT_TRUE(vn_sys::remove_file(folder / "b.txt"));
  // With every object at hand, the refusal below cannot come from a missing download; it comes
  // from the folder being the current version's.
  publish(root.path(), files);
  set_state(root.path(), InstallState{.current = name_of(manifest)});
  const auto plan = plan_update(root.path(), manifest);

  const auto outcome = stage_version(root.path(), manifest, plan, objects_in(root.path()), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), shown(folder) + " holds other files than its manifest says");
  // The folder must be exactly as it was: a.txt is still there, b.txt was not put back and the
  // manifest was not rewritten.
  EXPECT_EQ(read_text(folder / "a.txt"), "alpha");
  EXPECT_FALSE(is_there(folder / "b.txt"));
  EXPECT_EQ(read_text(folder / "manifest.json"), write_manifest(manifest));
}

// Windows names folders without regard to case: "1.0-ABC" is the folder of
// "1.0-abc" there, and must not be removed as a broken copy of it.
TEST(StageVersion, ALabelDifferingOnlyInCaseLeavesTheCurrentVersionWhole) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest current = manifest_of("1.0", "abc", files);
  install(root.path(), current, files);
  set_state(root.path(), InstallState{.current = name_of(current)});
  files["a.txt"] = "changed";
  const Manifest manifest = manifest_of("1.0", "ABC", files);
  publish(root.path(), files);

  const auto outcome = stage_version(root.path(), manifest, plan_update(root.path(), manifest),
                                     objects_in(root.path()), {});
  // This must hold on every system, whether the two labels name one folder or two, so it is
  // checked before the results part ways.
  EXPECT_TRUE(is_whole(root.path(), current));
  EXPECT_EQ(read_text(version_dir(root.path(), name_of(current)) / "a.txt"), "alpha");
#ifdef _WIN32
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), shown(version_dir(root.path(), name_of(manifest))) +
                                        " holds other files than its manifest says");
#else
  ASSERT_TRUE(outcome && std::holds_alternative<Staged>(*outcome));  // a folder of its own
#endif
}

// No install.json names this version, so unlike the current one its folder may be removed and
// built anew.
TEST(StageVersion, BrokenFolderOfNoKeptVersionIsBuiltAgain) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  const fs::path folder = version_dir(root.path(), name_of(manifest));
  // The folder stands under the final name but has no manifest.json, and its a.txt has the wrong
  // content, so it cannot be taken for a whole version.
  write_file(folder / "a.txt", "half");
  // A leftover of an earlier removal of the same name is cleared on the way.
  write_file(versions_dir(root.path()) / (name_of(manifest) + ".del") / "old", "old");
  publish(root.path(), files);
  const auto outcome = stage(root.path(), manifest, plan_update(root.path(), manifest));
  ASSERT_TRUE(std::holds_alternative<Staged>(outcome));
  expect_version(root.path(), manifest, files);
  EXPECT_FALSE(is_there(versions_dir(root.path()) / (name_of(manifest) + ".del")));
}

// A half-built folder must be thrown away, not filled up, or files of the earlier run would slip
// into the new version.
TEST(StageVersion, PartialFolderOfACrashIsReplaced) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  const fs::path partial = partial_dir(root.path(), name_of(manifest));
  write_file(partial / "a.txt", "half written");
  // This file is in no manifest. It would survive if staging only wrote over the files it knows,
  // which the last check of the test rules out.
  write_file(partial / "stray" / "file", "from the crash");
  publish(root.path(), files);
  const auto outcome = stage(root.path(), manifest, plan_update(root.path(), manifest));
  ASSERT_TRUE(std::holds_alternative<Staged>(outcome));
  expect_version(root.path(), manifest, files);
  EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest)) / "stray"));
}

TEST(StageVersion, BadObjectGivesObjectNotWholeAndLeavesNothing) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  publish(root.path(), files);
  // The manifest's order is Game.exe, a.txt, b.txt, so index 2 is b.txt.
  const FileEntry& b = manifest.files[2];
  const fs::path object = object_path(root.path(), b.sha256);
  // The object keeps the path made from the hash of "beta", so it is found as usual; that it holds
  // something else shows only once it is unpacked and hashed.
  write_file(object, pack("BETA"));  // same sizes, other content

  const auto outcome = stage(root.path(), manifest, plan_update(root.path(), manifest));
  ASSERT_TRUE(std::holds_alternative<ObjectNotWhole>(outcome));
  const auto& bad = std::get<ObjectNotWhole>(outcome);
  EXPECT_EQ(bad.entry, b);
  EXPECT_EQ(bad.object, object);
  EXPECT_EQ(bad.text(), "the object " + shown(object) + " of b.txt inflates to another file");
  // a.txt has a good object and may already have been placed when b.txt fails; the partial folder
  // must go all the same.
  EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest))));
  EXPECT_FALSE(is_there(partial_dir(root.path(), name_of(manifest))));
}

// Both manifests are named 1.0-x, so comparing version names would not tell them apart; the plan's
// entries must be held against the manifest's. The mismatch is an error, not an outcome that
// fetching could cure.
TEST(StageVersion, APlanForAnotherManifestIsRefused) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  Files other_files{{"a.txt", "alpha!"}};
  const Manifest other = manifest_of("1.0", "x", other_files);
  const auto outcome = stage_version(root.path(), manifest, plan_update(root.path(), other),
                                     objects_in(root.path()), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "the plan is not for 1.0-x");
}

// Where the volume has no links, staging must still succeed by copying, and say so for each file.
// All three files are reused, so no object is published.
TEST(StageVersion, WithoutLinksEveryReusedFileIsCopied) {
  TempFolder root;
  Files files{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  const Manifest manifest = manifest_of("1.1", "new", files);
  const UpdatePlan plan = plan_update(root.path(), manifest);
  ASSERT_EQ(plan.reuse.size(), 3u);

  // The injected link function fails with this error on every call; the expected log lines take
  // its text from here.
  const vn_sys::SysError no_links(1, "Links are not supported here.");
  log::Capture capture;
  const auto outcome =
      stage_version(root.path(), manifest, plan, objects_in(root.path()), {},
                    [&](const fs::path&, const fs::path&) -> vn_sys::Result<void> {
                      return std::unexpected(no_links);
                    });
  ASSERT_TRUE(outcome && std::holds_alternative<Staged>(*outcome));
  expect_version(root.path(), manifest, files);
  // The lines are expected in the plan's order and with nothing between them, whatever order the
  // workers finish in.
  const std::vector<std::string> lines{"INFO no link for Game.exe (" + no_links.text() + "): copied",
                                       "INFO no link for a.txt (" + no_links.text() + "): copied",
                                       "INFO no link for sub/b.txt (" + no_links.text() + "): copied"};
  EXPECT_EQ(capture.lines(), lines);
  const fs::path old_folder = version_dir(root.path(), name_of(old));
  const fs::path new_folder = version_dir(root.path(), name_of(manifest));
  // A copy has its own id, so a later edit in one version's folder does not reach the other, as it
  // would through a link.
  EXPECT_FALSE(id_of(old_folder / "a.txt") == id_of(new_folder / "a.txt"));
}

// The old game may still run while its update is staged: no system lets
// anybody open a running program for writing, which a flush needs on
// Windows.
TEST(StageVersion, ALinkedFileInUseIsNoFailure) {
  TempFolder root;
  // A real program takes the place of the Game.exe that manifest_of would otherwise add, because
  // the file has to be running while it is linked.
  Files files{{"Game.exe", read_text(VARNEL_FAKEGAME)}, {"a.txt", "alpha"}};
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  files["a.txt"] = "changed";
  const Manifest manifest = manifest_of("1.1", "new", files);
  publish(root.path(), Files{{"a.txt", "changed"}});
  const UpdatePlan plan = plan_update(root.path(), manifest);
  // a.txt has changed, so the single reused file is the running Game.exe.
  ASSERT_EQ(plan.reuse.size(), 1u);

  const fs::path running = version_dir(root.path(), name_of(old)) / "Game.exe";
  ASSERT_TRUE(vn_sys::make_executable(running));
  vn_sys::Command game;
  game.program = running;
  // The program must still be running when staging ends, so it is given far more time than staging
  // needs and is killed afterwards.
  game.arg("--no-watch").arg("--run-for").arg("60000");
  auto process = vn_sys::Process::start(game);
  ASSERT_TRUE(process) << process.error().text();
  log::Capture capture;
  const auto staged = stage(root.path(), manifest, plan);
  // The program is ended before the outcome is checked, because an ASSERT that fails leaves the
  // test at once and would skip this.
  ASSERT_TRUE(process->kill());
  ASSERT_TRUE(process->wait());
  ASSERT_TRUE(std::holds_alternative<Staged>(staged));
  expect_version(root.path(), manifest, files);
  // The running file must have been linked, not copied: both versions name the same file.
  EXPECT_TRUE(id_of(running) == id_of(version_dir(root.path(), name_of(manifest)) / "Game.exe"));
#ifdef _WIN32
  // Flushing needs write access there, which a running program refuses.
  const fs::path target = partial_dir(root.path(), name_of(manifest)) / "Game.exe";
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO " + shown(target) +
                                                      " is in use: its content is on the disk already"});
#else
  EXPECT_TRUE(capture.lines().empty());
#endif
}

// Files are hashed and unpacked on several workers, and a late file may
// fail before an early one: the one reported is still the first in the
// plan's order, with progress for exactly the files before it.
TEST(StageVersion, TheFirstBadObjectInThePlansOrderIsReported) {
  TempFolder root;
  Files files;
  // Starting at 10 gives every name two digits, so sorting by bytes is sorting by number: f10 to
  // f21.
  for (int i = 0; i < 12; ++i) files["f" + std::to_string(10 + i)] = "file " + std::to_string(i);
  // Slow to fail: wrong only in its last byte, found by the hash at the end.
  files["f11"] = noise(6 * 1024 * 1024);
  const Manifest manifest = manifest_of("1.0", "x", files);
  publish(root.path(), files);
  std::string other = files["f11"];
  other.back() = static_cast<char>(other.back() ^ 1);
  // Game.exe is at index 0 and f10 at 1, which makes f11 the third entry; the next line guards
  // that count.
  const FileEntry& slow = manifest.files[2];
  ASSERT_EQ(slow.path, "f11");
  // The altered bytes are stored under the hash of the right ones, so staging opens them as the
  // object of f11.
  write_file(object_path(root.path(), slow.sha256), pack(other));
  // Quick to fail, and later in the order.
  for (const char* path : {"f14", "f17", "f20"}) {
    ASSERT_TRUE(vn_sys::remove_file(object_path(root.path(), sha256_of(files[path]))));
  }

  std::vector<std::string> placed;
  const auto outcome = stage_version(root.path(), manifest, plan_update(root.path(), manifest),
                                     objects_in(root.path()),
                                     [&](const FileEntry& entry, Placement) {
                                       placed.push_back(entry.path);
                                     });
  ASSERT_TRUE(outcome && std::holds_alternative<ObjectNotWhole>(*outcome));
  EXPECT_EQ(std::get<ObjectNotWhole>(*outcome).entry, slow);
  EXPECT_EQ(std::get<ObjectNotWhole>(*outcome).reason.text(), "inflates to another file");
  // Files after f11 may be done before it fails, but progress must not tell of them: it stops at
  // the last file before the failure.
  EXPECT_EQ(placed, (std::vector<std::string>{"Game.exe", "f10"}));
  EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest))));
  EXPECT_FALSE(is_there(partial_dir(root.path(), name_of(manifest))));
}

// Staging must not stop at the first changed file. It collects them all, so that one more round of
// fetching covers every one.
TEST(StageVersion, SeveralChangedFilesAreListedInThePlansOrder) {
  TempFolder root;
  Files files;
  // The names run from f10 to f39; f10 gets large content below, so its hash is likely to be ready
  // after those of f25 and f31.
  for (int i = 0; i < 30; ++i) files["f" + std::to_string(10 + i)] = "file " + std::to_string(i);
  files["f10"] = noise(4 * 1024 * 1024);  // slow to hash, first in the order
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  files["new"] = "new";
  const Manifest manifest = manifest_of("1.1", "new", files);
  publish(root.path(), Files{{"new", "new"}});
  const UpdatePlan plan = plan_update(root.path(), manifest);

  const fs::path folder = version_dir(root.path(), name_of(old));
  std::string edited = files["f10"];
  // One flipped bit keeps the size, so only a hash over the whole file finds the change.
  edited[0] = static_cast<char>(edited[0] ^ 1);
  write_file(folder / "f10", edited);
  // The first letter alone is replaced: "file 15" in f25 becomes "File 15", with the size
  // unchanged.
  for (const char* path : {"f25", "f31"}) write_file(folder / path, std::string(files[path]).replace(0, 1, "F"));
  const auto outcome = stage(root.path(), manifest, plan);
  ASSERT_TRUE(std::holds_alternative<ChangedOnDisk>(outcome));
  EXPECT_EQ(std::get<ChangedOnDisk>(outcome).text(), "changed on disk, to be fetched: f10, f25, f31");
  EXPECT_FALSE(is_there(partial_dir(root.path(), name_of(manifest))));
}

// The cancel flag is looked at between files, while reused files are placed
// and while objects are unpacked; what was built is removed.
TEST(StageVersion, CancelBetweenFilesLeavesNothing) {
  TempFolder root;
  Files files;
  for (int i = 0; i < 20; ++i) files["f" + std::to_string(10 + i)] = "file " + std::to_string(i);
  const Manifest old = manifest_of("1.0", "old", files);
  install(root.path(), old, files);
  set_state(root.path(), InstallState{.current = name_of(old)});
  Files changed;
  // Every second file changes, from f10 to f28. That leaves 10 old files and Game.exe to reuse, 11
  // in all, and 10 to fetch.
  for (int i = 0; i < 20; i += 2) changed["f" + std::to_string(10 + i)] = "new " + std::to_string(i);
  for (const auto& [path, content] : changed) files[path] = content;
  const Manifest manifest = manifest_of("1.1", "new", files);
  publish(root.path(), changed);
  const UpdatePlan plan = plan_update(root.path(), manifest);
  ASSERT_EQ(plan.reuse.size(), 11u);
  ASSERT_EQ(plan.fetch.size(), 10u);

  // The second file falls among the 11 reused ones and the fourteenth is the third of the fetched
  // ones, so both phases are cancelled once.
  for (const std::size_t cancel_at : {std::size_t{2}, std::size_t{14}}) {
    std::atomic<bool> cancel = false;
    std::size_t placed = 0;
    const auto outcome = stage_version(root.path(), manifest, plan, objects_in(root.path()),
                                       [&](const FileEntry&, Placement) {
                                         if (++placed == cancel_at) cancel = true;
                                       },
                                       cancel);
    ASSERT_TRUE(outcome && std::holds_alternative<StageCancelled>(*outcome)) << cancel_at;
    // The flag is set from inside the progress call, so it must be seen before the next file is
    // placed: not one more call may follow.
    EXPECT_EQ(placed, cancel_at);
    EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest)))) << cancel_at;
    EXPECT_FALSE(is_there(partial_dir(root.path(), name_of(manifest)))) << cancel_at;
  }
  std::atomic<bool> never = false;
  // The same plan then goes through with a flag that stays unset, which shows that the cancelled
  // runs harmed neither the installed files nor the objects. The empty progress function is
  // accepted.
  const auto outcome =
      stage_version(root.path(), manifest, plan, objects_in(root.path()), {}, never);
  ASSERT_TRUE(outcome && std::holds_alternative<Staged>(*outcome));
  expect_version(root.path(), manifest, files);
}

// A scanner holds a file below the built folder: its rename waits within
// its budget; a whole build that cannot get its name, or whose wait was
// cancelled, is kept, and the next run only names it.
TEST(StageVersion, AFolderHeldBelowIsWaitedForAndAWholeBuildIsKept) {
  const auto failure = vn_sys::testing::sharing_failure();
  // The faked failure must be of the kind that a file held open gives, or the cases below would
  // not test waiting at all.
  ASSERT_TRUE(failure.is_access_trouble());
  Files files{{"a.txt", "a"}, {"b/c.txt", "c"}};
  const Manifest manifest = manifest_of("1.0", "x", files);
  const struct {
    std::string name;
    // With 5, five renames fail and the sixth goes through. 1000 stands for a file that is not let
    // go within the budget and also tells the cases apart after staging.
    int held_tries;     // tries that meet the held file
    bool cancel;        // Cancel while the rename waits
    std::string error;  // empty: Staged, or StageCancelled with `cancel`
  } cases[] = {
      {"let go after five tries", 5, false, ""},
      {"held for the whole minute", 1000, false, "could not be finished"},
      {"cancelled while it waits", 1000, true, ""},
  };
  for (const auto& c : cases) {
    TempFolder root;
    publish(root.path(), files);
    const UpdatePlan plan = plan_update(root.path(), manifest);
    std::atomic<bool> cancel = false;
    int held = c.held_tries;
    // Time moves only when the fake sleep adds to it, so a full minute of waiting passes without
    // delaying the test.
    std::chrono::steady_clock::time_point clock{};
    const FinishRename finish{
        RenameSystem{.rename = [&](const fs::path& from, const fs::path& to) -> vn_sys::Result<void> {
                       // The count is tested before it drops: starting from 5, the calls see 5, 4,
                       // 3, 2 and 1 and fail, and the one that sees 0 does the real rename.
                       if (held-- > 0) return std::unexpected(failure);
                       return vn_sys::rename_folder(from, to);
                     },
                     .now = [&] { return clock; },
                     .sleep = [&](std::chrono::nanoseconds wait) {
                       clock += wait;
                       // Cancel comes during the first wait, when the folder is fully built and
                       // lacks only its name.
                       if (c.cancel) cancel = true;
                     }},
        std::chrono::seconds(60)};
    const auto outcome = stage_version(root.path(), manifest, plan, objects_in(root.path()), {}, cancel, finish);
    if (c.held_tries < 1000) {
      ASSERT_TRUE(outcome && std::holds_alternative<Staged>(*outcome)) << c.name;
      expect_version(root.path(), manifest, files);
      continue;
    }
    if (c.cancel) {
      ASSERT_TRUE(outcome && std::holds_alternative<StageCancelled>(*outcome)) << c.name;
      // Less than a second on the fake clock means the flag ended the wait early instead of being
      // looked at when the minute was over.
      EXPECT_LT(clock.time_since_epoch(), std::chrono::seconds(1)) << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_NE(outcome.error().text().find(c.error), std::string::npos) << outcome.error().text();
      // The error may come only after the whole budget was spent, not after the first failed
      // tries.
      EXPECT_GE(clock.time_since_epoch(), std::chrono::seconds(60)) << c.name;
    }
    EXPECT_FALSE(is_there(version_dir(root.path(), name_of(manifest)))) << c.name;
    // Unlike a cancel between files, this one keeps the partial folder, because the build in it is
    // complete.
    EXPECT_TRUE(is_there(partial_dir(root.path(), name_of(manifest)))) << c.name;
    // Without the objects a new build would fail: the kept one is named.
    ASSERT_TRUE(vn_sys::remove_tree(downloads_dir(root.path())));
    const log::Capture log;
    std::atomic<bool> never = false;
    // This call takes no fake rename, so the folder gets its name at once; the plan is the old
    // one, whose objects are gone by now.
    const auto next = stage_version(root.path(), manifest, plan, objects_in(root.path()), {}, never);
    ASSERT_TRUE(next && std::holds_alternative<Staged>(*next)) << c.name;
    expect_version(root.path(), manifest, files);
    EXPECT_TRUE(log.contains("INFO " + shown(partial_dir(root.path(), name_of(manifest))) +
                             " was finished by an earlier run: only its name is missing"))
        << c.name;
  }
}

// The leftover .del folder holds a file, and a folder cannot be renamed onto one that is not
// empty, so the removal has to clear it first. Both must be gone at the end.
TEST(RemoveVersionDir, GoesThroughTheDelName) {
  TempFolder root;
  const fs::path versions = versions_dir(root.path());
  write_file(versions / "1.0-x" / "a" / "b.txt", "b");
  write_file(versions / "1.0-x.del" / "left.txt", "from before");
  ASSERT_TRUE(remove_version_dir(versions / "1.0-x"));
  EXPECT_FALSE(is_there(versions / "1.0-x"));
  EXPECT_FALSE(is_there(versions / "1.0-x.del"));

  // A name that is no version name is deleted directly.
  write_file(versions / "stray" / "c.txt", "c");
  ASSERT_TRUE(remove_version_dir(versions / "stray"));
  EXPECT_FALSE(is_there(versions / "stray"));
  EXPECT_FALSE(is_there(versions / "stray.del"));
}

// Removing a version that is not there is an error, not a silent success: the rename comes first,
// and when it fails nothing is deleted.
TEST(RemoveVersionDir, AFailedRenameEndsTheRemoval) {
  TempFolder root;
  const fs::path versions = versions_dir(root.path());
  // The parent folder is made so that only the version folder itself is missing.
  ASSERT_TRUE(vn_sys::create_folders(versions));
  const auto removed = remove_version_dir(versions / "1.0-missing");
  ASSERT_FALSE(removed);
  // Only the start of the message is compared, because what follows depends on the temporary path
  // and the system's own error text.
  EXPECT_TRUE(removed.error().text().starts_with("could not rename ")) << removed.error().text();
}

}  // namespace
}  // namespace vn_update
