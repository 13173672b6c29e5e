// Update runs over builds whose file list comes in pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "update/fetch/fetch_pages.h"
#include "update/fetch/update_run_testing.h"
#include "update/lock.h"
#include "update/log.h"
#include "update/version_pages.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using vn_test::TestSite;

// A format-2 build listed in pages of `per_page` files, as the website
// serves it: the manifest as a launcher reads it (pages named, no files
// yet), the whole manifest, and each page's text.
struct PagedBuild {
  PagedBuild(const std::string& version, const std::string& build, Files& files, std::size_t per_page) {
    whole = unchecked_manifest_of(version, build, files);
    whole.format = 2;
    for (std::size_t first = 0; first < whole.files.size(); first += per_page) {
      const auto page = std::span(whole.files).subspan(first, std::min(per_page, whole.files.size() - first));
      std::string text = write_page(page);
      whole.pages.push_back(PageRef{sha256_of(text), text.size(), pack(text).size(), page.size()});
      pages.push_back(std::move(text));
    }
    EXPECT_FALSE(validate_manifest(whole));
    published = whole;
    published.files.clear();
  }
  void serve(TestSite& site, const Files& files) const {
    serve_build(site, files);
    for (const auto& text : pages) site.serve(object_target(text), pack(text));
  }

  Manifest whole;
  Manifest published;
  std::vector<std::string> pages;
};

Files numbered_files(std::size_t count, const std::string& tag) {
  Files files;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    files["data/f" + number + ".txt"] = "file " + std::to_string(i) + " of " + tag;
  }
  return files;
}

// Reads the pages the way the launcher does before it updates, under the
// install folder's lock: the manifest gets its files.
std::expected<Manifest, UpdateError> read_site_pages(Client& client, const std::string& base, Manifest manifest) {
  auto lock = take_lock(client.root.path(), std::chrono::seconds(600));
  EXPECT_TRUE(lock);
  FetchContext context{.base = base, .lock = *lock, .root = client.root.path(), .progress = {},
                       .cancel = client.cancel, .config = client.config};
  if (auto read = fetch_pages(context, manifest); !read) return std::unexpected(read.error());
  return manifest;
}

std::size_t page_requests(const TestSite& site, const PagedBuild& build) {
  const auto asked = targets(site);
  return static_cast<std::size_t>(std::ranges::count_if(asked, [&](const std::string& target) {
    return std::ranges::any_of(build.pages, [&](const std::string& text) { return object_target(text) == target; });
  }));
}

// The pages come once, stay with the version, and an update fetches only
// the pages that changed.
TEST(PagedUpdate, PagesStayWithTheVersionAndOnlyChangedOnesAreFetched) {
  Files first_files = numbered_files(11, "one");
  const PagedBuild first("1.0.0", "b1", first_files, 4);
  ASSERT_EQ(first.pages.size(), 3U);
  Client client;
  {
    TestSite site = TestSite::start();
    first.serve(site, first_files);
    auto manifest = read_site_pages(client, site.url("/"), first.published);
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(*manifest, first.whole);
    const auto outcome = client.update(site, *manifest);
    ASSERT_TRUE(outcome) << outcome.error().text();
    client.expect_current(first.whole);
    EXPECT_EQ(page_requests(site, first), 3U);
  }
  const fs::path folder = version_dir(client.root.path(), "1.0.0-b1");
  for (const auto& page : first.whole.pages) EXPECT_TRUE(is_there(page_file(folder, page.sha256)));
  EXPECT_EQ(installed_manifest(client.root.path(), "1.0.0-b1"), first.whole);
  EXPECT_EQ(client.downloads_left(), 0U);

  // One file of the second page changes.
  Files second_files = first_files;
  second_files["data/f05.txt"] = "file 5, changed";
  const PagedBuild second("1.0.1", "b2", second_files, 4);
  ASSERT_EQ(second.pages[0], first.pages[0]);
  ASSERT_NE(second.pages[1], first.pages[1]);
  TestSite site = TestSite::start();
  second.serve(site, second_files);
  const log::Capture log;
  auto manifest = read_site_pages(client, site.url("/"), second.published);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(*manifest, second.whole);
  EXPECT_EQ(targets(site), std::vector{object_target(second.pages[1])});
  EXPECT_TRUE(log.contains("the file list came in 3 pages: 2 kept by installed versions, 1 fetched"));
  const auto outcome = client.update(site, *manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  client.expect_current(second.whole);
  EXPECT_EQ(installed_manifest(client.root.path(), "1.0.1-b2"), second.whole);

  // A kept page that is no longer right makes its version not whole.
  write_file(page_file(version_dir(client.root.path(), "1.0.1-b2"), second.whole.pages[2].sha256), "{}");
  EXPECT_EQ(installed_manifest(client.root.path(), "1.0.1-b2"), std::nullopt);
}

TEST(PagedUpdate, APageThatIsNotRightOrNotThereEndsTheRun) {
  Files files = numbered_files(7, "one");
  const PagedBuild build("1.0.0", "b1", files, 4);
  const std::string page_two = object_target(build.pages[1]);
  std::string other = build.pages[1];
  other.back() = ' ';

  {  // Bad once, left in downloads by an earlier run: fetched again.
    Client client;
    TestSite site = TestSite::start();
    build.serve(site, files);
    write_file(object_path(client.root.path(), build.whole.pages[1].sha256), pack(other));
    const log::Capture log;
    const auto manifest = read_site_pages(client, site.url("/"), build.published);
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(*manifest, build.whole);
    EXPECT_EQ(std::ranges::count(targets(site), page_two), 1);
    EXPECT_TRUE(log.contains(
        "WARN page 2 of the file list: the object inflates to another file: fetched again from zero"));
  }

  // A page whose text breaks the rules is named by its own SHA-256: only
  // the rules refuse it.
  std::string two_files = write_page(std::span(build.whole.files).subspan(4, 2));
  Manifest short_page = build.published;
  short_page.pages[1].sha256 = sha256_of(two_files);
  short_page.pages[1].bytes = two_files.size();
  short_page.pages[1].packed = pack(two_files).size();

  const struct {
    std::string name;
    std::function<void(TestSite&)> serve;
    Manifest manifest;
    std::string error;
    int requests;  // of the second page's object
  } cases[] = {
      {"bad twice", [&](TestSite& site) { site.serve(page_two, pack(other)); }, build.published,
       "page 2 of the file list came twice and was not right either time: the object inflates to another file", 2},
      {"not there", [&](TestSite& site) { site.serve(page_two, "", {.status = 404}); }, build.published,
       "the website does not have page 2 of the file list yet", 1},
      {"breaks the rules", [&](TestSite& site) { site.serve(object_target(two_files), pack(two_files)); },
       short_page, "the website's manifest: page 2: 2 files, not the 4 the manifest names", 0},
  };
  for (const auto& c : cases) {
    Client client;
    TestSite site = TestSite::start();
    build.serve(site, files);
    c.serve(site);
    const auto manifest = read_site_pages(client, site.url("/"), c.manifest);
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_EQ(manifest.error().text(), c.error) << c.name;
    EXPECT_EQ(std::ranges::count(targets(site), page_two), c.requests) << c.name;
  }
}

// A build of twice as many tiny files as one document may list, served by
// nginx, is installed, then updated with one file changed: only that file
// and its page come. (The benchmark takes a hundred thousand.)
TEST(PagedUpdate, ManyTinyFiles) {
#ifdef _WIN32
  // Every file is flushed one by one there, at Wine's pace.
  constexpr std::size_t k_files = 11'000;
#else
  constexpr std::size_t k_files = 20'000;
#endif
  constexpr std::size_t k_per_page = 2'000;
  Files files;
  for (std::size_t i = 0; i < k_files; ++i) {
    files["data/" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt"] = "tiny file " + std::to_string(i);
  }
  const vn_sys::testing::TempFolder site_folder;
  const auto put = [&](const PagedBuild& build, const Files& build_files) {
    for (const auto& [path, content] : build_files) {
      write_file(site_folder.path() / ("game/objects/" + sha256_of(content) + ".bin"), pack(content));
    }
    for (const auto& text : build.pages) {
      write_file(site_folder.path() / ("game/objects/" + sha256_of(text) + ".bin"), pack(text));
    }
  };
  const PagedBuild first("1.0.0", "b1", files, k_per_page);
  put(first, files);
  auto nginx = vn_test::Nginx::start(site_folder.path());
  Client client;
  client.config.connections = 8;
  auto manifest = read_site_pages(client, nginx.url("/"), first.published);
  ASSERT_TRUE(manifest) << manifest.error().text();
  auto outcome = client.update(nginx.url("/"), *manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(installed_manifest(client.root.path(), "1.0.0-b1"), first.whole);

  files["data/7/f4507.txt"] = "changed";
  const PagedBuild second("1.0.1", "b2", files, k_per_page);
  put(second, files);
  const std::size_t served = nginx.served().size();
  manifest = read_site_pages(client, nginx.url("/"), second.published);
  ASSERT_TRUE(manifest) << manifest.error().text();
  outcome = client.update(nginx.url("/"), *manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(nginx.served().size() - served, 2U);
  EXPECT_EQ(read_text(stage_paths::in_folder(version_dir(client.root.path(), "1.0.1-b2"), "data/7/f4507.txt")),
            "changed");
}

}  // namespace
}  // namespace vn_update
