// Update runs over builds whose big files are also published as chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <set>

#include "update/chunks/chunked_build_testing.h"
#include "update/fetch/update_run_testing.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using vn_test::TestSite;

// A file of this size is cut into about eight chunks.
constexpr std::size_t k_big = 512 * 1024;

// The website of a format-2 build: whole objects, chunk lists and chunks.
void serve(TestSite& site, const ChunkedBuild& build, const Files& files) {
  serve_build(site, files);
  build.serve_chunks(site);
}

// The old pack with a few bytes changed near its start and 10,000 bytes
// inserted in its middle.
std::string patched(std::string content) {
  content[40'000] ^= 0x5a;
  content.insert(300'000, noise(10'000, 99));
  return content;
}

std::set<std::string> chunk_targets_not_in(const std::string& content, const std::string& old) {
  std::set<std::string> old_chunks;
  for (const auto& chunk : cut(old).chunks) old_chunks.insert(chunk);
  std::set<std::string> out;
  for (const auto& chunk : cut(content).chunks) {
    if (!old_chunks.contains(chunk)) out.insert(object_target(chunk));
  }
  return out;
}

class ChunkedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    old_files_ = {{"data/world.pak", noise(k_big + 200'000, 3)}, {"data/small.txt", "small"}};
    old_ = std::make_unique<ChunkedBuild>("1.0.0", "b1", old_files_, k_big);
    client_.has_installed(old_->manifest, old_files_);
    new_files_ = old_files_;
    new_files_["data/world.pak"] = patched(old_files_["data/world.pak"]);
    new_ = std::make_unique<ChunkedBuild>("1.0.1", "b2", new_files_, k_big);
    serve(site_, *new_, new_files_);
    // The website keeps the objects of the build before, its chunk list
    // among them.
    site_.serve(old_list_target(), pack(old_->cuts.at("data/world.pak").list));
  }

  [[nodiscard]] std::string old_list_target() const { return object_target(old_->cuts.at("data/world.pak").list); }
  [[nodiscard]] const std::string& list_target() const { return list_target_ = object_target(new_->cuts.at("data/world.pak").list); }
  [[nodiscard]] std::string whole_target() const { return object_target(new_files_.at("data/world.pak")); }
  [[nodiscard]] std::set<std::string> new_chunk_targets() const {
    return chunk_targets_not_in(new_files_.at("data/world.pak"), old_files_.at("data/world.pak"));
  }

  Files old_files_, new_files_;
  std::unique_ptr<ChunkedBuild> old_, new_;
  Client client_;
  TestSite site_ = TestSite::start();
  mutable std::string list_target_;
};

// The installed copy's chunks are known from its version's chunk list; the
// website lends only what changed.
TEST_F(ChunkedUpdate, OnlyTheChunksNoInstalledFileHasAreFetched) {
  const log::Capture log;
  const auto outcome = client_.update(site_, new_->manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  client_.expect_current(new_->manifest);

  const std::set<std::string> chunks = new_chunk_targets();
  ASSERT_GE(chunks.size(), 2u);  // the change and the insertion
  ASSERT_LE(chunks.size(), 5u);
  std::set<std::string> expected = chunks;
  expected.insert(list_target());
  expected.insert(old_list_target());
  const auto requested = targets(site_);
  EXPECT_EQ(std::set<std::string>(requested.begin(), requested.end()), expected);
  EXPECT_EQ(requested.size(), expected.size());  // each once

  std::uint64_t packed = pack(new_->cuts.at("data/world.pak").list).size() +
                         pack(old_->cuts.at("data/world.pak").list).size();
  for (const auto& chunk : cut(new_files_.at("data/world.pak")).chunks) {
    if (chunks.contains(object_target(chunk))) packed += pack(chunk).size();
  }
  const auto& updated = std::get<Updated>(*outcome);
  EXPECT_EQ(updated.files_fetched, 1u);
  EXPECT_EQ(updated.bytes_fetched, packed);
  EXPECT_TRUE(log.contains("1 of 1 changed files with chunk lists are made of chunks: "));
  EXPECT_TRUE(log.contains(" chunks found in installed files (1 known by their lists, 0 cut)"));
  // Progress ends at what was fetched, out of what was expected.
  const auto last = std::ranges::find(client_.records | std::views::reverse, UpdateProgress::Kind::Download,
                                      &UpdateProgress::kind);
  ASSERT_NE(last, client_.records.rend());
  EXPECT_EQ(last->done, packed);
  EXPECT_EQ(last->total, packed);
  // The total grows as the plan learns the chunks; it never shrinks.
  std::uint64_t total = 0;
  for (const auto& record : client_.records) {
    if (record.kind != UpdateProgress::Kind::Download && record.kind != UpdateProgress::Kind::Fetch) continue;
    EXPECT_GE(record.total, total);
    total = record.total;
  }
  EXPECT_EQ(client_.downloads_left(), 0u);
}

// Without its list (pruned from the website, or a version installed from
// format 1) the installed copy is cut again, to the same chunks.
TEST_F(ChunkedUpdate, AnInstalledCopyWithoutItsListIsCutToTheSameChunks) {
  TestSite pruned = TestSite::start();
  serve(pruned, *new_, new_files_);
  const log::Capture log;
  const auto outcome = client_.update(pruned, new_->manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  client_.expect_current(new_->manifest);
  std::set<std::string> expected = new_chunk_targets();
  expected.insert(list_target());
  expected.insert(old_list_target());  // asked for, and not there
  const auto requested = targets(pruned);
  EXPECT_EQ(std::set<std::string>(requested.begin(), requested.end()), expected);
  EXPECT_TRUE(log.contains("the chunk lists of the installed files did not come (the website does not have "
                           "data/world.pak yet): the files are cut instead"));
  EXPECT_TRUE(log.contains(" chunks found in installed files (0 known by their lists, 1 cut)"));
}

// Installed bytes that change between the plan and the build are found by
// their hash: the chunk's object is fetched and the file still comes right.
TEST_F(ChunkedUpdate, AnInstalledChunkChangedOnDiskIsFetchedInstead) {
  // The last chunk, which the update keeps from the installed pack.
  const std::string kept = cut(new_files_.at("data/world.pak")).chunks.back();
  ASSERT_FALSE(new_chunk_targets().contains(object_target(kept)));
  const fs::path old_pak = stage_paths::in_folder(version_dir(client_.root.path(), "1.0.0-b1"), "data/world.pak");
  bool damaged = false;
  client_.on_progress = [&](const UpdateProgress& record) {
    if (record.kind != UpdateProgress::Kind::Stage || damaged) return;
    std::string bytes = read_text(old_pak);
    bytes.back() ^= 1;
    write_file(old_pak, bytes);
    damaged = true;
  };
  const log::Capture log;
  const auto outcome = client_.update(site_, new_->manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  client_.expect_current(new_->manifest);
  EXPECT_EQ(std::ranges::count(targets(site_), object_target(kept)), 1);
  EXPECT_TRUE(log.contains(" changed on disk: 1 chunks of data/world.pak must be fetched"));
}

// A chunk's object that is not whole is a file's object like any other.
TEST_F(ChunkedUpdate, AChunkObjectBadOnceIsFetchedAgainAndBadTwiceEndsTheRun) {
  const std::string content = new_files_.at("data/world.pak");
  std::string changed_chunk;
  for (const auto& chunk : cut(content).chunks) {
    if (new_chunk_targets().contains(object_target(chunk))) changed_chunk = chunk;
  }
  ASSERT_FALSE(changed_chunk.empty());
  std::string other = changed_chunk;
  other[0] ^= 1;
  const std::string wrong = pack(other);
  ASSERT_EQ(wrong.size(), pack(changed_chunk).size());
  const std::string target = object_target(changed_chunk);
  const fs::path object = object_path(client_.root.path(), sha256_of(changed_chunk));

  // Once: left in downloads by an earlier run, so taken without a request.
  write_file(object, wrong);
  {
    const log::Capture log;
    const auto outcome = client_.update(site_, new_->manifest);
    ASSERT_TRUE(outcome) << outcome.error().text();
    client_.expect_current(new_->manifest);
    EXPECT_EQ(std::ranges::count(targets(site_), target), 1);
    EXPECT_TRUE(log.contains("WARN data/world.pak: the object inflates to another file: fetched again from zero"));
  }

  // Twice: the website serves it wrong.
  Client again;
  again.has_installed(old_->manifest, old_files_);
  TestSite bad = TestSite::start();
  serve(bad, *new_, new_files_);
  bad.serve(target, wrong);
  const auto outcome = again.update(bad, new_->manifest);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(),
            "data/world.pak came twice and was not right either time: the object inflates to another file");
  EXPECT_EQ(std::ranges::count(targets(bad), target), 2);
  EXPECT_EQ(read_install_state(again.root.path()).current, "1.0.0-b1");
  EXPECT_FALSE(is_there(version_dir(again.root.path(), "1.0.1-b2")));
  EXPECT_FALSE(is_there(partial_dir(again.root.path(), "1.0.1-b2")));
}

// A chunk's object follows every rule of a file's: a website that lacks it
// is still being uploaded, and a line cut in its middle is taken up again.
TEST_F(ChunkedUpdate, AChunkTheWebsiteLacksOrThatComesCutIsAFilesObjectAsAny) {
  const std::string target = *new_chunk_targets().begin();
  std::string chunk;
  for (const auto& piece : cut(new_files_.at("data/world.pak")).chunks) {
    if (object_target(piece) == target) chunk = piece;
  }
  const std::string packed = pack(chunk);
  const struct {
    std::string what;
    std::optional<vn_test::Reply> reply;  // none: 404
    std::string error;                    // empty: the update goes through
  } cases[] = {
      {"missing", std::nullopt, "the website does not have data/world.pak yet"},
      {"cut", vn_test::Reply()
                  .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n")
                  .send(packed.substr(0, packed.size() / 2))
                  .abort(),
       "the line was cut"},
  };
  for (const auto& c : cases) {
    Client client;
    client.has_installed(old_->manifest, old_files_);
    TestSite site = TestSite::start();
    serve(site, *new_, new_files_);
    if (c.reply) {
      site.route(target, *c.reply);
    } else {
      site.route(target, vn_test::Reply().send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    }
    const auto outcome = client.update(site, new_->manifest);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_TRUE(outcome.error().text().starts_with(c.error)) << c.what << ": " << outcome.error().text();
    EXPECT_EQ(read_install_state(client.root.path()).current, "1.0.0-b1") << c.what;
    // Every try of the cut one asked for the rest of what came.
    if (c.reply) {
      EXPECT_GE(std::ranges::count(targets(site), target), 2) << c.what;
    }
  }
}

// What the website gets wrong about chunks costs the player bytes, never
// the update: the file comes whole.
TEST_F(ChunkedUpdate, AListThatIsRefusedOrChunksThatMakeAnotherFileFetchTheFileWhole) {
  // Each chunk right in itself, together another file of the same size:
  // the old pack's chunks, which the plan finds installed, and 10,000 more
  // bytes.
  const std::string extra = noise(10'000, 77);
  std::vector<ChunkEntry> others = *parse_chunk_list(cut(old_files_.at("data/world.pak")).list,
                                                      old_files_.at("data/world.pak").size());
  others.push_back(ChunkEntry{sha256_of(extra), extra.size(), pack(extra).size()});
  const std::string other_list = write_chunk_list(others);
  const struct {
    std::string what;
    std::string list;
    std::string logged;
  } cases[] = {
      {"refused", "varnel-chunks 1\n" + std::string(64, 'a') + " 01 1\n",
       "WARN data/world.pak: the chunk list " + sha256_of("varnel-chunks 1\n" + std::string(64, 'a') + " 01 1\n") +
           " is refused (line 2: the bytes is not a decimal number (no sign, no leading zeros, at most 19 "
           "digits)): fetched whole"},
      {"another file", other_list, "WARN the chunks of data/world.pak make another file: fetched whole"},
  };
  for (const auto& c : cases) {
    Manifest manifest = new_->manifest;
    for (auto& entry : manifest.files) {
      if (entry.path == "data/world.pak") {
        entry.chunks = ChunkListRef{sha256_of(c.list), c.list.size(), pack(c.list).size()};
      }
    }
    Client client;
    client.has_installed(old_->manifest, old_files_);
    TestSite site = TestSite::start();
    serve(site, *new_, new_files_);
    site.serve(object_target(c.list), pack(c.list));
    site.serve(object_target(extra), pack(extra));
    const log::Capture log;
    const auto outcome = client.update(site, manifest);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    client.expect_current(manifest);
    EXPECT_TRUE(log.contains(c.logged)) << c.what;
    EXPECT_EQ(std::ranges::count(targets(site), whole_target()), 1) << c.what;
  }
}

// Without an installed copy there is nothing to keep: whole objects are
// fewer requests than chunks.
TEST(ChunkedInstall, AFirstInstallFetchesWholeObjects) {
  Files files{{"data/world.pak", noise(k_big, 5)}};
  const ChunkedBuild build("1.0.0", "b1", files, k_big);
  TestSite site = TestSite::start();
  serve(site, build, files);
  Client client;
  const auto outcome = client.update(site, build.manifest);
  ASSERT_TRUE(outcome) << outcome.error().text();
  client.expect_current(build.manifest);
  auto requested = targets(site);
  std::ranges::sort(requested);
  std::vector<std::string> expected{object_target(files["Game.exe"]), object_target(files["data/world.pak"])};
  std::ranges::sort(expected);
  EXPECT_EQ(requested, expected);
}

}  // namespace
}  // namespace vn_update
