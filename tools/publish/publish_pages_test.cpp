// Format 2 with the file list in pages: pages that read back to the
// build's files, cuts that keep the pages of unchanged files, the folder's
// paged manifest read for what changed, and prune keeping the pages of the
// kept builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "folder_pages.h"
#include "page_cuts.h"
#include "publish.h"
#include "publish_test.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/unpack.h"
#include "update/version.h"

namespace publish {
namespace {

using testing::PublishTest;
using testing::read;
using testing::unpack;

// Pages of about four files, for builds of a few dozen.
PageRule small_pages() {
  PageRule rule;
  rule.above_bytes = 2048;
  rule.least_files = 1;
  rule.early_bits = rule.late_bits = 2;
  return rule;
}

std::set<std::string> page_names(const vn_update::Manifest& manifest) {
  std::set<std::string> names;
  for (const auto& page : manifest.pages) names.insert(page.sha256);
  return names;
}

class PublishPagesTest : public PublishTest {
 protected:
  // 40 small files and the game.
  void add_build() {
    add("Game.exe", "MZ the game");
    for (int i = 0; i < 40; ++i) add(file(i), "the data of file " + std::to_string(i));
  }
  static std::string file(int i) { return "data/f" + std::to_string(10 + i) + ".txt"; }

  Request paged(const std::string& version) const {
    Request r = request();
    r.version = version;
    r.format = 2;
    r.pages = small_pages();
    return r;
  }

  // The manifest the site has, its pages read as a launcher reads them:
  // each object unpacked on its own, then add_page and the whole checked.
  vn_update::Manifest read_site(const fs::path& site) {
    auto manifest = vn_update::parse_manifest(read(manifest_path(site)));
    EXPECT_TRUE(manifest) << manifest.error().text();
    if (!manifest) return {};
    EXPECT_TRUE(manifest->files.empty());
    for (std::size_t i = 0; i < manifest->pages.size(); ++i) {
      const vn_update::PageRef& page = manifest->pages[i];
      const std::string object = read(object_path(site, page.sha256));
      EXPECT_EQ(object.size(), page.packed) << "page " << i + 1;
      const auto refused = vn_update::add_page(*manifest, i, unpack(object, page.bytes));
      EXPECT_FALSE(refused) << refused->text();
    }
    const auto refused = vn_update::validate_manifest(*manifest);
    EXPECT_FALSE(refused) << refused->text();
    return *manifest;
  }
};

TEST_F(PublishPagesTest, WritesPagesThatReadBackToTheFiles) {
  add_build();
  const auto published = publish_build(paged("1.0"));
  ASSERT_TRUE(published) << published.error().text();
  const vn_update::Manifest& manifest = published->manifest;
  ASSERT_GE(manifest.pages.size(), 4u);
  EXPECT_EQ(manifest.files.size(), 41u);
  EXPECT_EQ(published->new_pages.size(), manifest.pages.size());
  EXPECT_EQ(published->new_pages[1].path, "page 2");
  EXPECT_NE(read(manifest_path(site_)).find(R"("files": [])"), std::string::npos);
  EXPECT_EQ(read_site(site_), manifest);
  // The build's copy names the same pages; the tools read them alike.
  auto copy = vn_update::parse_manifest(read(builds_folder(site_) / "1.0-main-17.json"));
  ASSERT_TRUE(copy) << copy.error().text();
  vn_update::Unpacker unpacker;
  ASSERT_TRUE(read_folder_pages(site_, *copy, unpacker));
  EXPECT_EQ(*copy, manifest);

  // Again: every page is there and kept.
  const auto again = publish_build(paged("1.0"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->new_pages.empty());
  EXPECT_EQ(again->manifest, manifest);
}

// Below the size, and in format 1 whatever the size, the manifest lists
// its files itself, byte for byte as a publish without pages writes it.
TEST_F(PublishPagesTest, SmallBuildsAndFormatOneListTheirFilesThemselves) {
  add_build();
  const struct {
    std::string name;
    std::uint64_t format;
    std::uint64_t above_bytes;
  } cases[] = {
      {"format 1", 1, 2048},
      {"format 2 within the size", 2, 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = paged("1.0");
    r.format = c.format;
    r.pages.above_bytes = c.above_bytes;
    r.output_folder = dir_ / c.name;
    const auto published = publish_build(r);
    ASSERT_TRUE(published) << published.error().text();
    EXPECT_TRUE(published->manifest.pages.empty());
    EXPECT_TRUE(published->new_pages.empty());
    r.pages = PageRule{};
    r.output_folder = dir_ / (c.name + " as ever");
    ASSERT_TRUE(publish_build(r));
    EXPECT_EQ(read(manifest_path(dir_ / c.name)), read(manifest_path(r.output_folder)));
    EXPECT_EQ(read(manifest_path(r.output_folder)).find("pages"), std::string::npos);
  }
}

// A file changed, added or removed gives one new page, or two where it
// makes or takes away a cut; every other page keeps its object's name.
TEST_F(PublishPagesTest, AnEditChangesOnlyThePagesAroundIt) {
  const struct {
    std::string name;
    std::function<void()> edit;
    std::vector<std::string> changed, added, removed;
  } cases[] = {
      {"changed", [this] { add(file(17), "new data"); }, {file(17)}, {}, {}},
      {"added", [this] { add("data/f27b.txt", "one more"); }, {}, {"data/f27b.txt"}, {}},
      {"removed", [this] { ASSERT_TRUE(vn_sys::remove_file(build_ / file(33))); }, {}, {}, {file(33)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vn_sys::remove_tree(build_));
    add_build();
    Request r = paged("1.0");
    r.output_folder = dir_ / c.name;
    const auto before = publish_build(r);
    ASSERT_TRUE(before) << before.error().text();
    c.edit();
    r.version = "1.1";
    const auto after = publish_build(r);
    ASSERT_TRUE(after) << after.error().text();
    // What changed is known from the pages of the folder's manifest.
    EXPECT_EQ(after->changed, c.changed);
    EXPECT_EQ(after->added, c.added);
    EXPECT_EQ(after->removed, c.removed);

    const std::set<std::string> old = page_names(before->manifest);
    const std::set<std::string> now = page_names(after->manifest);
    std::size_t kept = 0;
    for (const auto& name : now) kept += old.contains(name) ? 1 : 0;
    EXPECT_GE(now.size() - kept, 1u);
    EXPECT_LE(now.size() - kept, 2u);
    EXPECT_LE(old.size() - kept, 2u);
    EXPECT_EQ(after->new_pages.size(), now.size() - kept);
    EXPECT_EQ(read_site(r.output_folder), after->manifest);
  }
}

TEST_F(PublishPagesTest, ADryRunCountsThePagesAndWritesNone) {
  add_build();
  Request r = paged("1.0");
  r.dry_run = true;
  const auto would = publish_build(r);
  ASSERT_TRUE(would) << would.error().text();
  EXPECT_FALSE(vn_sys::file_info(site_)) << "a dry run wrote";
  r.dry_run = false;
  const auto published = publish_build(r);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(would->manifest, published->manifest);
  ASSERT_EQ(would->new_pages.size(), published->new_pages.size());
  for (std::size_t i = 0; i < would->new_pages.size(); ++i) {
    EXPECT_EQ(would->new_pages[i].sha256, published->new_pages[i].sha256);
    EXPECT_EQ(would->new_pages[i].packed, published->new_pages[i].packed);
  }
}

TEST_F(PublishPagesTest, AFolderManifestWhosePagesDoNotReadIsRefused) {
  add_build();
  const auto first = publish_build(paged("1.0"));
  ASSERT_TRUE(first) << first.error().text();
  const std::string page = first->manifest.pages[1].sha256;
  ASSERT_TRUE(vn_sys::remove_file(object_path(site_, page)));
  const auto refused = publish_build(paged("1.1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the folder's manifest " + vn_sys::path_text(manifest_path(site_)) +
                                        " does not read: the page game/objects/" + page +
                                        ".bin is missing (--allow-older publishes over it all the same)");
  Request over = paged("1.1");
  over.allow_older = true;
  const auto published = publish_build(over);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_TRUE(vn_sys::file_info(object_path(site_, page))) << "the page is made again";
}

// Prune keeps the pages of the kept builds and removes those only pruned
// builds named; a kept build's page that is missing stops it before
// anything is removed.
TEST_F(PublishPagesTest, PruneKeepsThePagesOfKeptBuilds) {
  add_build();
  std::vector<vn_update::Manifest> builds;
  for (int i = 0; i < 3; ++i) {
    add(file(5), "the data of build " + std::to_string(i));
    const auto published = publish_build(paged("1." + std::to_string(i)));
    ASSERT_TRUE(published) << published.error().text();
    builds.push_back(published->manifest);
  }
  const auto only_in = [&](std::size_t build) {
    std::set<std::string> names = page_names(builds[build]);
    for (std::size_t other = 0; other < builds.size(); ++other) {
      if (other == build) continue;
      for (const auto& name : page_names(builds[other])) names.erase(name);
    }
    return names;
  };
  const std::set<std::string> first_only = only_in(0), second_only = only_in(1);
  ASSERT_EQ(first_only.size(), 1u);
  ASSERT_EQ(second_only.size(), 1u);

  // Keeping two builds before this one: 1.1 is kept but not the folder's
  // manifest, so only the prune reads its pages.
  add(file(5), "the data of build 3");
  Request last = paged("1.3");
  last.prune = 2;
  const fs::path missing = object_path(site_, *second_only.begin());
  const std::string good = read(missing);
  ASSERT_TRUE(vn_sys::remove_file(missing));
  const auto refused = publish_build(last);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "published 1.3-main-17, but could not prune: " +
                                        vn_sys::path_text(builds_folder(site_) / "1.1-main-17.json") +
                                        " does not read: the page game/objects/" + *second_only.begin() +
                                        ".bin is missing: nothing was pruned");
  EXPECT_TRUE(vn_sys::file_info(object_path(site_, *first_only.begin())));
  vn_sys::testing::write_text(missing, good);

  const auto pruned = publish_build(last);
  ASSERT_TRUE(pruned) << pruned.error().text();
  ASSERT_TRUE(pruned->pruned);
  EXPECT_EQ(pruned->pruned->kept_builds, 3u);
  // Build 1.0's own page and its own file object go; every page of the
  // kept builds stays.
  std::string first_file;
  for (const auto& entry : builds[0].files) {
    if (entry.path == file(5)) first_file = entry.sha256;
  }
  std::vector<std::string> removed{"game/objects/" + *first_only.begin() + ".bin",
                                   "game/objects/" + first_file + ".bin"};
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(pruned->pruned->removed, removed);
  for (const auto& manifest : {builds[1], builds[2], pruned->manifest}) {
    for (const auto& page : manifest.pages) {
      EXPECT_TRUE(vn_sys::file_info(object_path(site_, page.sha256))) << vn_update::version_name(manifest);
    }
  }
}

// The rule as makers get it, on a build of a few thousand tiny files: pages
// of about a thousand, each well under the launcher's 1 MiB.
TEST_F(PublishTest, TheDefaultRulePagesABigBuild) {
  add("Game.exe", "MZ the game");
  // Few contents, so that the time goes to the list rather than to objects.
  for (int i = 0; i < 2500; ++i) {
    add("data/set" + std::to_string(i % 10) + "/item" + std::to_string(i) + ".dat", std::to_string(i % 16));
  }
  Request r = request();
  r.format = 2;
  const auto published = publish_build(r);
  ASSERT_TRUE(published) << published.error().text();
  const vn_update::Manifest& manifest = published->manifest;
  ASSERT_GE(manifest.pages.size(), 2u);
  for (const auto& page : manifest.pages) {
    EXPECT_GE(page.count, r.pages.least_files);
    EXPECT_LE(page.bytes, r.pages.most_bytes);
  }
  auto read_back = vn_update::parse_manifest(read(manifest_path(site_)));
  ASSERT_TRUE(read_back) << read_back.error().text();
  vn_update::Unpacker unpacker;
  ASSERT_TRUE(read_folder_pages(site_, *read_back, unpacker));
  EXPECT_EQ(*read_back, manifest);
}

}  // namespace
}  // namespace publish
