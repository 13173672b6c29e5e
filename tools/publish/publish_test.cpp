/*
 * Runs publish_build on small builds made on the spot and checks the folder it leaves, down to the
 * bytes. A test fills the build folder with add, adjusts a Request, publishes, and then compares
 * the result, the parsed manifest and a snapshot of the output folder. Snapshots are maps of path
 * to content, so comparing one from before with one from after shows whether a refusal or a dry
 * run wrote a file. Many tests publish more than once into the same folder, and there the order
 * matters, because the later publish is judged against what the earlier one left.
 */
#include "publish.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <set>

#include "launcher_file.h"
#include "publish_test.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/signing/test_keys_testing.h"
#include "update/version.h"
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
  // A fatal assertion needs a function that returns void, which is why the files go out through a
  // parameter. It ends only this level of the recursion; the caller carries on with what was
  // gathered so far.
  const auto entries = vn_sys::list_folder(folder);
  ASSERT_TRUE(entries) << entries.error().text();
  for (const auto& entry : *entries) {
    // Keys are joined with "/" on every platform, so tests can look up paths such as
    // "game/manifest.json" directly.
    const std::string name = prefix + vn_sys::to_utf8_lossy(entry.name);
    if (entry.info.kind == vn_sys::EntryKind::Folder) {
      snapshot(folder / entry.name, name + "/", files);
    } else {
      files[name] = read(folder / entry.name);
    }
  }
}

// Only files make entries, so an empty folder does not show in a snapshot and two folders that
// differ only by one compare equal.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  snapshot(folder, "", files);
  return files;
}

// The version sits between its marker and a zero byte, with more bytes after it, so a reader has
// to stop at the zero. The '\0' is added as a single char, because inside a plain literal it would
// end the text.
std::string launcher_bytes(std::string_view version) {
  return "MZ launcher code "s + std::string(vn_update::k_version_marker) + std::string(version) + '\0' +
         " more code";
}

TEST_F(PublishTest, WritesWhatTheLauncherReads) {
  // Two files get this same content, which lets the test see that one object serves both.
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

  // The manifest is read back from the disk and compared with the one returned, so that the
  // caller's result and the published file cannot drift apart.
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
    // The object is found by the hash of the unpacked content, while "packed" is the size of the
    // object as stored and "bytes" the size after unpacking. Each is checked against the source
    // file.
    const std::string object = read(object_path(site_, entry.sha256));
    EXPECT_EQ(object.size(), entry.packed) << entry.path;
    const std::string unpacked = unpack(object, entry.bytes);
    EXPECT_EQ(unpacked, read(source)) << entry.path;
    EXPECT_EQ(vn_update::to_hex(vn_sys::Sha256::of(unpacked)), entry.sha256) << entry.path;
  }
  // The order is by byte value, so capitals come before small letters: "README.txt" precedes
  // "data/empty.txt". The indexes 3 and 4 used below for the two equal files rest on this order.
  EXPECT_EQ(paths, (std::vector<std::string>{"Game.exe", "README.txt", "data/empty.txt",
                                             "data/levels/one.pak", "data/two.pak"}));

  // The two files with one content share one object.
  EXPECT_EQ(manifest->files[3].sha256, manifest->files[4].sha256);
  // Five files with four contents: the game, the level data, the empty file and the read-me. The
  // empty file has an object like the others.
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
  // Seven files: four objects, the manifest, the build's copy of it and the launcher.
  EXPECT_EQ(site.size(), 7u);
  EXPECT_EQ(site.at("game/builds/1.4.2-main-17.json"), site.at("game/manifest.json"));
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
  // Every object is already in the folder, so nothing is packed, and the manifest written again
  // must match the first byte for byte.
  EXPECT_EQ(again->packed_now, 0u);
  EXPECT_EQ(snapshot(site_), first);

  // A fresh folder has to pack everything anew. Equal bytes here show that the result does not
  // depend on what the folder held or where it lies.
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
  // Only two paths are new, because game/manifest.json is replaced under its own name and the old
  // game's object stays beside the new one.
  EXPECT_EQ(site.size(), first.size() + 2) << "the new object and the build's manifest";
}

TEST_F(PublishTest, AnObjectThatIsNotWholeIsPackedAgain) {
  add("Game.exe", "MZ the game");
  const auto first = publish_build(request());
  ASSERT_TRUE(first) << first.error().text();
  const fs::path object = object_path(site_, first->manifest.files[0].sha256);
  const std::string good = read(object);
  // One byte is cut from the end while the name stays right, so finding a file of that name is not
  // enough to count the object as present.
  vn_sys::testing::write_text(object, good.substr(0, good.size() - 1));

  const auto again = publish_build(request());
  ASSERT_TRUE(again) << again.error().text();
  // The damaged object is counted in repacked, and packing it anew restores exactly the bytes of
  // the first publish.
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
  // Each case breaks one rule. The game's path must match a listed file exactly: "game.exe" does
  // not find "Game.exe", and a backslash does not stand for "/". The deep path has nine parts, one
  // over the limit, and "1.4.2 " fails only by its trailing space.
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
    // The build folder is emptied for each case, or files from the case before would be published
    // too. It is then created explicitly, since the case without files never calls add and would
    // otherwise fail as a missing folder.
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
  // This launcher has a good version marker, so only the space in its name can be the reason for
  // the refusal. The second one turns this round: a good name and no marker.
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
  // The message gives both paths in full, so the expected text is built through full_path as well.
  expect_refused(
      r, "the output folder " + vn_sys::path_text(vn_sys::full_path(r.output_folder).value()) +
             " is inside the build folder " + vn_sys::path_text(vn_sys::full_path(build_).value()));
}

TEST_F(PublishTest, AMissingBuildFolderIsAnError) {
  // Nothing was added, so there is no build folder to list. Only the start of the message is
  // compared, and the output folder must not have been created either.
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

  // These snapshots are not const, because the signatures are taken out below before the two
  // folders are compared.
  auto once = snapshot(site_);
  auto again = snapshot(signed_again.output_folder);
  const std::string sig = "game/manifest.json.sig";
  // Checked before the lookups with [], which would quietly insert an empty entry for a signature
  // that is missing.
  ASSERT_TRUE(once.contains(sig) && again.contains(sig));
  // Signing the same manifest twice gives different bytes, so signatures are proved with the
  // public key and never compared for equality.
  EXPECT_NE(once[sig], again[sig]);
  for (auto* files : {&once, &again}) {
    const auto checked = vn_update::check_manifest_signature(vn_update::testing::maker_public_key(),
                                                             (*files)["game/manifest.json"], (*files)[sig]);
    EXPECT_TRUE(checked) << (checked ? "" : checked.error());
    // Erasing through the pointer changes once and again themselves, so the comparison after the
    // loop covers everything but the signatures.
    files->erase(sig);
  }
  EXPECT_EQ(once, again);
  EXPECT_EQ(once.size(), 4u) << "the manifest, its copy and two objects, no temporary file left";

  // A key that does not read: refused before anything is written.
  Request bad = request();
  bad.output_folder = dir_ / "site-bad";
  // This file holds a public key, so it can be opened and read but cannot sign.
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
    // Each case publishes into a folder of its own, so the blocker left by the first case cannot
    // affect the second.
    vn_sys::testing::TempFolder dir;
    Request r = request();
    r.output_folder = dir / "site";
    r.signing_key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-maker-key.pem";
    // The second publish is meant to fail at a rename, so a budget of 100 ms keeps the test short.
    r.rename_budget = std::chrono::milliseconds(100);
    add("Game.exe", "MZ the game");
    ASSERT_TRUE(publish_build(r));
    const auto before = snapshot(r.output_folder);

    const fs::path blocker = r.output_folder / fs::path(c.in_the_way);
    (void)vn_sys::remove_file(blocker);
    // In the second case the old manifest has just been removed to make room for this folder. The
    // folder inside keeps the blocker from being empty, so a plain removal of an empty folder
    // cannot clear it away.
    ASSERT_TRUE(vn_sys::create_folders(blocker / "held"));
    r.version = "1.4.3";
    // The folder in the manifest's place cannot be read as the manifest
    // before; this is about the rename, not about the version.
    r.allow_older = true;
    const auto published = publish_build(r);
    ASSERT_FALSE(published) << c.in_the_way;

    auto after = snapshot(r.output_folder);
    EXPECT_EQ(after["game/manifest.json.sig"], before.at("game/manifest.json.sig")) << c.in_the_way;
    // In the other case the test itself removed the old manifest, so there is nothing left to
    // compare.
    if (c.old_manifest_stays) {
      EXPECT_EQ(after["game/manifest.json"], before.at("game/manifest.json"));
    }
    // The blocker named manifest.json.tmp does not trip this check: it holds only an empty folder,
    // and snapshots list files alone.
    for (const auto& [path, content] : after) {
      EXPECT_FALSE(path.ends_with(".tmp")) << c.in_the_way << ": " << path;
    }
  }
}

std::string pem_file(std::string_view name) { return read(fs::path(VARNEL_TEST_DATA_DIR) / name); }

// The launcher carries a version as well as the key, so it is not turned away for a missing
// version before its key is looked at. The key's text ends at a zero byte, just as the version
// does.
std::string launcher_with_key(std::string_view pem) {
  return launcher_bytes("2.0.1") + std::string(k_maker_key_marker) + std::string(pem) + '\0' + " the rest";
}

// Each guard refuses before anything is written; the option that lets the
// maker through, where there is one, does.
TEST_F(PublishTest, GuardsRefuseWhatPlayersWouldNotTake) {
  const fs::path maker_key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-maker-key.pem";
  const fs::path other_key = fs::path(VARNEL_TEST_DATA_DIR) / "test-only-other-key.pem";
  const fs::path launcher = dir_ / "Varnel.exe";
  struct Case {
    std::string name;
    std::function<void(Request&)> change;  // the second publish, over a first 1.4.2-main-17 #5
    std::string refusal;                   // empty: published
    std::function<void(Request&)> allow;   // what lets it through; none: nothing does
  };
  // The inner lambda copies its values, since the parameters are gone by the time a case calls it.
  const auto version = [](std::string v, std::string build, std::uint32_t number) {
    return [=](Request& r) {
      r.version = v;
      r.build = build;
      r.number = number;
    };
  };
  const std::string over = ", the folder's manifest: launchers would not move to it; publish under a higher "
                           "version, or give --allow-older to publish it all the same";
  const auto allow_older = [](Request& r) { r.allow_older = true; };
  // The version decides first and the number only between equal versions: 1.4.1 with number 6 is
  // refused against 1.4.2 with number 5. Version parts compare as numbers, so 1.4.10 is newer than
  // 1.4.2 even with number 0. The very same build may be published again.
  const Case cases[] = {
      {"older", version("1.4.1", "main-17", 6), "the build 1.4.1-main-17 is not newer than 1.4.2-main-17" + over,
       allow_older},
      {"same version, lower number", version("1.4.2", "main-18", 4),
       "the build 1.4.2-main-18 is not newer than 1.4.2-main-17" + over, allow_older},
      {"same build again", version("1.4.2", "main-17", 5), "", nullptr},
      {"same version, higher number", version("1.4.2", "main-18", 6), "", nullptr},
      {"newer", version("1.4.10", "main-17", 0), "", nullptr},
      {"keyed launcher, unsigned",
       [&](Request& r) {
         // The higher version gets this case past the check for older builds, so the refusal can
         // only come from the launcher's key. The cases below raise it for the same reason.
         r.version = "1.5";
         r.launcher = launcher;
         vn_sys::testing::write_text(launcher, launcher_with_key(pem_file("test-only-maker-public.pem")));
       },
       "the launcher " + vn_sys::path_text(launcher) +
           " is built with the maker's key: publish with --sign, or its players refuse every manifest",
       nullptr},
      {"keyed launcher, other key",
       [&](Request& r) {
         r.version = "1.5";
         r.launcher = launcher;
         r.signing_key = other_key;
         vn_sys::testing::write_text(launcher, launcher_with_key(pem_file("test-only-maker-public.pem")));
       },
       "the launcher " + vn_sys::path_text(launcher) + " is built with another key than " +
           vn_sys::path_text(other_key) + ": its players would refuse this manifest",
       nullptr},
      {"keyed launcher, its key",
       [&](Request& r) {
         r.version = "1.5";
         r.launcher = launcher;
         r.signing_key = maker_key;
         vn_sys::testing::write_text(launcher, launcher_with_key(pem_file("test-only-maker-public.pem")));
       },
       "", nullptr},
      {"a signature left in the folder",
       [&](Request& r) {
         r.version = "1.5";
         // The signature is planted in the folder after the first publish, which was unsigned. Its
         // content does not matter to the refusal, only that the file is there.
         vn_sys::testing::write_text(signature_path(r.output_folder), "an old signature");
       },
       "the folder holds a signature, " + vn_sys::path_text(signature_path(site_)) +
           ", that would not prove an unsigned manifest: publish with --sign, or give "
           "--remove-signature to remove it with this publish",
       [](Request& r) { r.remove_signature = true; }},
  };
  add("Game.exe", "MZ the game");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)vn_sys::remove_tree(site_);
    Request first = request();
    first.number = 5;
    ASSERT_TRUE(publish_build(first));
    // The second request starts as a copy of the first, number 5 included, so a case only has to
    // set what it changes.
    Request r = first;
    c.change(r);
    // Taken after the change, so that a signature the case planted counts as part of the folder as
    // it was.
    const auto before = snapshot(site_);
    const auto published = publish_build(r);
    if (c.refusal.empty()) {
      ASSERT_TRUE(published) << published.error().text();
      EXPECT_EQ(read(manifest_path(site_)), vn_update::write_manifest(published->manifest));
      continue;
    }
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), c.refusal);
    EXPECT_EQ(snapshot(site_), before) << "something was written";
    // Cases without an allow step have no option that lets them through; the maker has to sign, or
    // sign with the matching key.
    if (!c.allow) continue;
    c.allow(r);
    const auto allowed = publish_build(r);
    ASSERT_TRUE(allowed) << allowed.error().text();
    EXPECT_EQ(read(manifest_path(site_)), vn_update::write_manifest(allowed->manifest));
    EXPECT_FALSE(vn_sys::file_info(signature_path(site_))) << "the old signature stayed";
  }
}

// The key marker of the built launchers, as cmake/maker_key.cpp.in writes
// it, reads back as the key each was built with.
TEST(BuiltInMakerKey, TheBuiltLaunchersNameTheirKey) {
  // The first launcher is built without a key and must read back as an empty string, not as an
  // error.
  const std::pair<fs::path, std::string> launchers[] = {
      {VARNEL_LAUNCHER, ""},
      {VARNEL_SIGNED_LAUNCHER, pem_file("test-only-maker-public.pem")},
  };
  for (const auto& [path, key] : launchers) {
    const auto launcher = read_launcher(path);
    ASSERT_TRUE(launcher) << launcher.error().text();
    EXPECT_EQ(launcher->maker_key, key) << vn_sys::path_text(path);
  }
  // The s suffix keeps the zero byte in the literal. The text is therefore properly ended, and it
  // is refused only because it is not a key.
  EXPECT_EQ(built_in_maker_key(std::string(k_maker_key_marker) + "not a key\0"s), "");
  EXPECT_EQ(built_in_maker_key(std::string(k_maker_key_marker) + "-----BEGIN PUBLIC KEY-----"), "")
      << "no zero byte after it";
}

// Every object of the folder, by name, with its content.
std::map<std::string, std::string> objects_of(const std::map<std::string, std::string>& site) {
  std::map<std::string, std::string> objects;
  for (const auto& [path, content] : site) {
    if (path.starts_with("game/objects/")) objects.emplace(path, content);
  }
  return objects;
}

TEST_F(PublishTest, ADryRunShowsWhatWouldChangeAndWritesNothing) {
  add("Game.exe", "MZ the game");
  add("data/kept.pak", std::string(5000, 'k'));
  add("data/changed.pak", "before");
  add("data/gone.pak", "gone");
  ASSERT_TRUE(publish_build(request()));
  add("data/changed.pak", std::string(3000, 'c'));
  add("data/new.pak", "new");
  // A new path with the content of kept.pak: it is listed as added, yet it needs no new object.
  add("data/same-as-kept.pak", std::string(5000, 'k'));
  ASSERT_TRUE(vn_sys::remove_file(build_ / "data" / "gone.pak"));

  Request next = request();
  next.version = "1.4.3";
  next.dry_run = true;
  // This covers the whole test folder, build included, so the dry run is also shown to leave the
  // source files alone.
  const auto before = snapshot(dir_.path());
  const auto site_before = snapshot(site_);
  const auto dry = publish_build(next);
  ASSERT_TRUE(dry) << dry.error().text();
  EXPECT_EQ(snapshot(dir_.path()), before) << "a dry run wrote";
  EXPECT_EQ(dry->before, "1.4.2-main-17");
  EXPECT_EQ(dry->added, (std::vector<std::string>{"data/new.pak", "data/same-as-kept.pak"}));
  EXPECT_EQ(dry->changed, (std::vector<std::string>{"data/changed.pak"}));
  EXPECT_EQ(dry->removed, (std::vector<std::string>{"data/gone.pak"}));

  next.dry_run = false;
  const auto real = publish_build(next);
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_EQ(real->manifest, dry->manifest);
  // Taking away the objects that were there before leaves just those the real publish wrote, to be
  // held against the list the dry run gave.
  auto written = objects_of(snapshot(site_));
  for (const auto& [path, content] : objects_of(site_before)) written.erase(path);
  std::map<std::string, std::string> listed;
  for (const NewObject& object : dry->new_objects) {
    listed.emplace("game/objects/" + object.sha256 + ".bin", std::string());
    EXPECT_EQ(read(object_path(site_, object.sha256)).size(), object.packed) << object.path;
  }
  // Equal sizes, together with every written path being listed, make the two sets the same.
  ASSERT_EQ(written.size(), listed.size());
  for (const auto& [path, content] : written) EXPECT_TRUE(listed.contains(path)) << path;
  // The two are the new contents of changed.pak and new.pak; same-as-kept.pak uses the object of
  // kept.pak.
  EXPECT_EQ(dry->new_objects.size(), 2u);
}

// Objects are packed on several threads; the folder comes out the same as
// with one, and progress ends at every file and byte.
TEST_F(PublishTest, PackingOnManyThreadsGivesTheSameBytes) {
  std::uint64_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    // Files 34 to 39 repeat the contents of 0 to 5.
    const int kind = i % 34;
    // Each kind has its own length, so the 34 contents all differ although the letters repeat
    // every seven. Kind 0 is an empty file, and the longest is 33 * 997 = 32901 bytes.
    const std::string content(static_cast<std::size_t>(kind * 997), static_cast<char>('a' + kind % 7));
    add("data/file" + std::to_string(i) + ".pak", content);
    bytes += content.size();
  }
  add("Game.exe", "MZ the game");
  // The length of "MZ the game".
  bytes += 11;
  const std::pair<fs::path, unsigned> runs[] = {{dir_ / "one", 1}, {dir_ / "four", 4}};
  std::vector<std::map<std::string, std::string>> sites;
  for (const auto& [folder, workers] : runs) {
    Request r = request();
    r.output_folder = folder;
    r.workers = workers;
    Progress last;
    std::size_t calls = 0;
    // The callback updates last and calls without a lock, so it counts on calls that do not
    // overlap even with four workers. The number of files must never go back from one call to the
    // next.
    r.on_progress = [&](const Progress& progress) {
      EXPECT_GE(progress.files, last.files);
      last = progress;
      ++calls;
    };
    ASSERT_TRUE(publish_build(r));
    EXPECT_EQ(last.files, 41u);
    EXPECT_EQ(last.all_files, 41u);
    EXPECT_EQ(last.bytes, bytes);
    EXPECT_EQ(last.all_bytes, bytes);
    // 34 contents of the data files and the game make 35 calls. The six repeated files get no call
    // of their own, yet the last call still reports all 41 files and their bytes.
    EXPECT_EQ(calls, 35u) << "one call per distinct content";
    sites.push_back(snapshot(folder));
  }
  EXPECT_EQ(sites[0], sites[1]);
}

// Prune keeps every object the current build and the last N before it
// name, and removes the rest with the manifests of the builds let go.
TEST_F(PublishTest, PruneKeepsTheObjectsOfTheKeptBuilds) {
  std::vector<Published> builds;
  for (int i = 0; i < 4; ++i) {
    add("Game.exe", "MZ the game");  // one object all builds share
    add("data/level.pak", "level of build " + std::to_string(i));
    Request r = request();
    r.version = "1." + std::to_string(i);
    // Only the last publish prunes, keeping one build before itself: 1.2 and 1.3 stay, while 1.0
    // and 1.1 go.
    if (i == 3) r.prune = 1;
    const auto published = publish_build(r);
    ASSERT_TRUE(published) << published.error().text();
    builds.push_back(*published);
  }
  const auto site = snapshot(site_);
  for (int i = 0; i < 4; ++i) {
    for (const auto& entry : builds[i].manifest.files) {
      // A level's object stays only with builds 2 and 3. The game's object was named by the pruned
      // builds too, but must stay because the kept ones still name it.
      EXPECT_EQ(site.contains("game/objects/" + entry.sha256 + ".bin"), i >= 2 || entry.path == "Game.exe")
          << "build " << i << ": " << entry.path;
    }
    EXPECT_EQ(site.contains("game/builds/" + vn_update::version_name(builds[i].manifest) + ".json"), i >= 2);
  }
  ASSERT_TRUE(builds[3].pruned);
  // The count includes the build just published, so a prune of 1 keeps two.
  EXPECT_EQ(builds[3].pruned->kept_builds, 2u);
  std::vector<std::string> removed;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 2; ++i) {
    // files[1] is data/level.pak, as "Game.exe" sorts before it. The list of removed files names
    // objects only, not the two build manifests that went with them.
    removed.push_back("game/objects/" + builds[i].manifest.files[1].sha256 + ".bin");
    bytes += builds[i].manifest.files[1].packed;
  }
  // Object names are hashes and do not follow the order of the builds, so the expected list is
  // sorted to match the reported one.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(builds[3].pruned->removed, removed);
  // The bytes freed are counted as packed in the folder, not as the size of the files in the
  // build.
  EXPECT_EQ(builds[3].pruned->bytes, bytes);
}

}  // namespace
}  // namespace publish
