#include "publish.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "launcher_file.h"
#include "publish_test.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/signing/test_keys_testing.h"
#include "update/version_marker.h"

namespace publish {
namespace {

using namespace std::string_literals;
using testing::PublishTest;
using testing::refused;
using testing::read;
using testing::unpack;

// Every file under a folder, by its path inside it, with its content.
void snapshot(const fs::path& folder, const std::string& prefix,
              std::map<std::string, std::string>& files) {
  const auto entries = vn_sys::list_folder(folder);
  ASSERT_TRUE(entries) << entries.error().text();
  for (const auto& entry : *entries) {
    const std::string name = prefix + vn_sys::to_utf8_lossy(entry.name);
    if (entry.info.kind == vn_sys::EntryKind::Folder) {
      snapshot(folder / entry.name, name + "/", files);
    } else {
      files[name] = read(folder / entry.name);
    }
  }
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  snapshot(folder, "", files);
  return files;
}

std::string launcher_bytes(std::string_view version) {
  return "MZ launcher code "s + std::string(vn_update::k_version_marker) + std::string(version) + '\0' +
         " more code";
}

TEST_F(PublishTest, WritesWhatTheLauncherReads) {
  const std::string level = "level data, level data, level data";
  add("Game.exe", "MZ the game");
  add("data/levels/one.pak", level);
  add("data/two.pak", level);
  add("data/empty.txt", "");
  add("README.txt", "read me");
  vn_sys::testing::write_text(dir_ / "Varnel.exe", launcher_bytes("2.0.1"));

  Request r = request();
  r.number = 17;
  r.date = "2024-05-01";
  r.campaign = true;
  r.launcher = dir_ / "Varnel.exe";
  const auto published = publish_build(r);
  ASSERT_TRUE(published) << published.error().text();

  const auto manifest = vn_update::parse_manifest(read(manifest_path(site_)));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(*manifest, published->manifest);
  EXPECT_EQ(manifest->version, "1.4.2");
  EXPECT_EQ(manifest->build, "main-17");
  EXPECT_EQ(manifest->number, 17u);
  EXPECT_EQ(manifest->date, "2024-05-01");
  EXPECT_TRUE(manifest->campaign);
  EXPECT_EQ(manifest->game, "Game.exe");

  std::vector<std::string> paths;
  std::set<std::string> contents;
  for (const vn_update::FileEntry& entry : manifest->files) {
    paths.push_back(entry.path);
    contents.insert(entry.sha256);
    const fs::path source = build_ / fs::path(entry.path);
    const auto hash = vn_update::hash_file(source);
    ASSERT_TRUE(hash) << hash.error().text();
    EXPECT_EQ(entry.bytes, hash->size) << entry.path;
    EXPECT_EQ(entry.sha256, hash->sha256) << entry.path;
    const std::string object = read(object_path(site_, entry.sha256));
    EXPECT_EQ(object.size(), entry.packed) << entry.path;
    const std::string unpacked = unpack(object, entry.bytes);
    EXPECT_EQ(unpacked, read(source)) << entry.path;
    EXPECT_EQ(vn_update::to_hex(vn_sys::Sha256::of(unpacked)), entry.sha256) << entry.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"Game.exe", "README.txt", "data/empty.txt",
                                             "data/levels/one.pak", "data/two.pak"}));

  // The two files with one content share one object.
  EXPECT_EQ(manifest->files[3].sha256, manifest->files[4].sha256);
  EXPECT_EQ(contents.size(), 4u);
  EXPECT_EQ(published->objects, 4u);
  EXPECT_EQ(published->packed_now, 4u);
  const auto objects = vn_sys::list_folder(objects_folder(site_));
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->size(), 4u);

  // The launcher lies next to game/, as its entry names it.
  const std::string launcher = read(dir_ / "Varnel.exe");
  EXPECT_EQ(read(site_ / "Varnel.exe"), launcher);
  EXPECT_EQ(manifest->launcher,
            (vn_update::LauncherEntry{"Varnel.exe", "2.0.1", launcher.size(),
                                      vn_update::to_hex(vn_sys::Sha256::of(launcher))}));

  // Nothing is left under a temporary name.
  const auto site = snapshot(site_);
  EXPECT_EQ(site.size(), 6u);
  for (const auto& [path, content] : site) EXPECT_FALSE(path.ends_with(".tmp")) << path;
}

TEST_F(PublishTest, PublishingAgainGivesTheSameBytes) {
  add("Game.exe", "MZ the game");
  add("data/a.pak", std::string(100000, 'a'));
  add("data/b.pak", "b");
  add("empty", "");
  ASSERT_TRUE(publish_build(request()));
  const auto first = snapshot(site_);

  const auto again = publish_build(request());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->packed_now, 0u);
  EXPECT_EQ(snapshot(site_), first);

  Request elsewhere = request();
  elsewhere.output_folder = dir_ / "site2";
  ASSERT_TRUE(publish_build(elsewhere));
  EXPECT_EQ(snapshot(dir_ / "site2"), first);
}

TEST_F(PublishTest, ObjectsOfEarlierBuildsStay) {
  add("Game.exe", "version one");
  ASSERT_TRUE(publish_build(request()));
  const auto first = snapshot(site_);
  add("Game.exe", "version two");
  Request next = request();
  next.version = "1.4.3";
  const auto published = publish_build(next);
  ASSERT_TRUE(published) << published.error().text();

  const auto site = snapshot(site_);
  for (const auto& [path, content] : first) {
    if (path.starts_with("game/objects/")) {
      EXPECT_EQ(site.at(path), content) << path;
    }
  }
  EXPECT_EQ(site.size(), first.size() + 1);
}

TEST_F(PublishTest, AnObjectThatIsNotWholeIsPackedAgain) {
  add("Game.exe", "MZ the game");
  const auto first = publish_build(request());
  ASSERT_TRUE(first) << first.error().text();
  const fs::path object = object_path(site_, first->manifest.files[0].sha256);
  const std::string good = read(object);
  vn_sys::testing::write_text(object, good.substr(0, good.size() - 1));

  const auto again = publish_build(request());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->repacked, 1u);
  EXPECT_EQ(read(object), good);
}

TEST_F(PublishTest, BuildsTheLauncherWouldRefuseAreRefused) {
  struct Case {
    std::vector<std::string> files;
    std::string game;
    std::string version;
    std::string build;
    std::string message;
  };
  const Case cases[] = {
      {{"Game.exe", "data.pak"},
       "data.pak",
       "1.4.2",
       "main-17",
       "the game \"data.pak\" is not an .exe"},
      {{"Game.exe"},
       "game.exe",
       "1.4.2",
       "main-17",
       "the game \"game.exe\" is not among the files"},
      {{"bin/Game.exe"},
       "bin\\Game.exe",
       "1.4.2",
       "main-17",
       "the game \"bin\\Game.exe\" is not among the files"},
      {{}, "Game.exe", "1.4.2", "main-17", "the game \"Game.exe\" is not among the files"},
      {{"Game.exe", "manifest.json"},
       "Game.exe",
       "1.4.2",
       "main-17",
       "\"manifest.json\": the top-level manifest.json is the launcher's own"},
      {{"Game.exe", "my level.pak"},
       "Game.exe",
       "1.4.2",
       "main-17",
       "\"my level.pak\": a character other than A-Z a-z 0-9 . _ -"},
      {{"Game.exe", "a/b/c/d/e/f/g/h/i.pak"},
       "Game.exe",
       "1.4.2",
       "main-17",
       "\"a/b/c/d/e/f/g/h/i.pak\": more than 8 parts"},
      {{"Game.exe"}, "Game.exe", "1.x", "main-17", "\"1.x\" is not a version"},
      {{"Game.exe"}, "Game.exe", "1.4.2 ", "main-17", "\"1.4.2 \" is not a version"},
      {{"Game.exe"}, "Game.exe", "1.4.2", "", "\"\" is not a build (1 to 40 of 0-9 A-Z a-z -)"},
      {{"Game.exe"},
       "Game.exe",
       "1.4.2",
       "main_17",
       "\"main_17\" is not a build (1 to 40 of 0-9 A-Z a-z -)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(vn_sys::remove_tree(build_));
    ASSERT_TRUE(vn_sys::create_folders(build_));
    for (const std::string& file : c.files) add(file, file);
    Request r = request(c.game);
    r.version = c.version;
    r.build = c.build;
    expect_refused(r, refused(c.message));
  }
}

TEST_F(PublishTest, LaunchersTheLauncherWouldRefuseAreRefused) {
  add("Game.exe", "MZ the game");
  Request r = request();
  r.launcher = dir_ / "Varnel launcher.exe";
  vn_sys::testing::write_text(*r.launcher, launcher_bytes("2.0.1"));
  expect_refused(r, refused("the launcher: \"Varnel launcher.exe\" is not a file name"));

  r.launcher = dir_ / "Varnel.exe";
  vn_sys::testing::write_text(*r.launcher, "MZ no marker");
  expect_refused(r, "the launcher " + vn_sys::path_text(*r.launcher) +
                        " carries no version: no \"VARNEL-LAUNCHER-VERSION=\" followed by a "
                        "version and a zero byte");
}

TEST_F(PublishTest, AnOutputFolderInsideTheBuildIsRefused) {
  add("Game.exe", "MZ the game");
  Request r = request();
  r.output_folder = build_ / "site";
  expect_refused(
      r, "the output folder " + vn_sys::path_text(vn_sys::full_path(r.output_folder).value()) +
             " is inside the build folder " + vn_sys::path_text(vn_sys::full_path(build_).value()));
}

TEST_F(PublishTest, AMissingBuildFolderIsAnError) {
  const auto published = publish_build(request());
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().text().starts_with("could not list ")) << published.error().text();
  EXPECT_FALSE(vn_sys::file_info(site_));
}

// The same build signed twice: the same files but for the signature, and
// each signature proves the manifest beside it.
TEST_F(PublishTest, SignsTheManifestAndChangesNothingElse) {
  add("Game.exe", "MZ the game");
  add("data/level.pak", "level");
  const fs::path key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-maker-key.pem";
  Request signed_once = request();
  signed_once.signing_key = key;
  Request signed_again = signed_once;
  signed_again.output_folder = dir_ / "site-again";
  ASSERT_TRUE(publish_build(signed_once));
  ASSERT_TRUE(publish_build(signed_again));

  auto once = snapshot(site_);
  auto again = snapshot(signed_again.output_folder);
  const std::string sig = "game/manifest.json.sig";
  ASSERT_TRUE(once.contains(sig) && again.contains(sig));
  EXPECT_NE(once[sig], again[sig]);
  for (auto* files : {&once, &again}) {
    const auto checked = vn_update::check_manifest_signature(vn_update::testing::maker_public_key(),
                                                             (*files)["game/manifest.json"], (*files)[sig]);
    EXPECT_TRUE(checked) << (checked ? "" : checked.error());
    files->erase(sig);
  }
  EXPECT_EQ(once, again);
  EXPECT_EQ(once.size(), 3u) << "the manifest and two objects, no temporary file left";

  // A key that does not read: refused before anything is written.
  Request bad = request();
  bad.output_folder = dir_ / "site-bad";
  bad.signing_key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-maker-public.pem";
  expect_refused(bad, vn_sys::path_text(*bad.signing_key) + ": no private key in it");
}

// A manifest that cannot go in leaves the pair as it was: a folder in the
// way of its temporary file stops both before either changes; one in the way
// of the manifest itself (as a web server holding it would) stops the
// manifest after the signature went in, and the signature before goes back.
TEST_F(PublishTest, AManifestThatCannotGoInLeavesItsSignatureAsItWas) {
  struct Case {
    std::string in_the_way;
    bool old_manifest_stays;
  };
  const Case cases[] = {{"game/manifest.json.tmp", true}, {"game/manifest.json", false}};
  for (const Case& c : cases) {
    vn_sys::testing::TempFolder dir;
    Request r = request();
    r.output_folder = dir / "site";
    r.signing_key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-maker-key.pem";
    r.rename_budget = std::chrono::milliseconds(100);
    add("Game.exe", "MZ the game");
    ASSERT_TRUE(publish_build(r));
    const auto before = snapshot(r.output_folder);

    const fs::path blocker = r.output_folder / fs::path(c.in_the_way);
    (void)vn_sys::remove_file(blocker);
    ASSERT_TRUE(vn_sys::create_folders(blocker / "held"));
    r.version = "1.4.3";
    const auto published = publish_build(r);
    ASSERT_FALSE(published) << c.in_the_way;

    auto after = snapshot(r.output_folder);
    EXPECT_EQ(after["game/manifest.json.sig"], before.at("game/manifest.json.sig")) << c.in_the_way;
    if (c.old_manifest_stays) EXPECT_EQ(after["game/manifest.json"], before.at("game/manifest.json"));
    for (const auto& [path, content] : after) {
      EXPECT_FALSE(path.ends_with(".tmp")) << c.in_the_way << ": " << path;
    }
  }
}

}  // namespace
}  // namespace publish
