// Format 2: big files published as chunks and a chunk list beside their
// whole objects, chunks shared between builds, and prune keeping what the
// kept builds' chunk lists name.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "chunk_objects.h"
#include "publish.h"
#include "publish_test.h"
#include "sys/sha256.h"
#include "update/chunks/chunk_list.h"
#include "update/chunks/chunker.h"
#include "update/hash.h"
#include "update/manifest.h"
#include "update/version.h"

namespace publish {
namespace {

using testing::PublishTest;
using testing::read;
using testing::unpack;

constexpr std::size_t k_big = 3 * 1024 * 1024;

// Bytes that no packer shrinks and the chunker cuts near its average.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string text(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = vn_update::chunk_detail::splitmix64(state);
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) text[i + k] = static_cast<char>(value >> (8 * k));
  }
  return text;
}

std::string sha256_of(std::string_view bytes) { return vn_update::to_hex(vn_sys::Sha256::of(bytes)); }

std::set<std::string> object_names(const fs::path& site) {
  std::set<std::string> names;
  const auto entries = vn_sys::list_folder(objects_folder(site));
  EXPECT_TRUE(entries) << entries.error().text();
  for (const auto& entry : entries.value_or(std::vector<vn_sys::DirEntry>{})) {
    names.insert(vn_sys::to_utf8_lossy(entry.name));
  }
  return names;
}

class PublishChunksTest : public PublishTest {
 protected:
  // The chunk list of `entry` as the website has it, checked against the
  // entry's reference to it.
  std::vector<vn_update::ChunkEntry> chunk_list(const vn_update::FileEntry& entry) {
    EXPECT_TRUE(entry.chunks) << entry.path;
    if (!entry.chunks) return {};
    const std::string object = read(object_path(site_, entry.chunks->sha256));
    EXPECT_EQ(object.size(), entry.chunks->packed) << entry.path;
    const std::string text = unpack(object, entry.chunks->bytes);
    EXPECT_EQ(text.size(), entry.chunks->bytes) << entry.path;
    EXPECT_EQ(sha256_of(text), entry.chunks->sha256) << entry.path;
    auto chunks = vn_update::parse_chunk_list(text, entry.bytes);
    EXPECT_TRUE(chunks) << entry.path << ": " << chunks.error().text();
    return chunks.value_or(std::vector<vn_update::ChunkEntry>{});
  }

  // Every object a build needs: each file's, and each chunk list's with the
  // chunks it lists.
  std::set<std::string> needed(const vn_update::Manifest& manifest) {
    std::set<std::string> names;
    for (const auto& entry : manifest.files) {
      names.insert(entry.sha256 + ".bin");
      if (!entry.chunks) continue;
      names.insert(entry.chunks->sha256 + ".bin");
      for (const auto& chunk : chunk_list(entry)) names.insert(chunk.sha256 + ".bin");
    }
    return names;
  }

  Request request2(const std::string& version) const {
    Request r = request();
    r.version = version;
    r.format = 2;
    return r;
  }
};

TEST_F(PublishChunksTest, BigFilesAreAlsoChunksThatMakeTheFile) {
  const std::string big = random_bytes(k_big, 1);
  add("Game.exe", "MZ the game");
  add("data/big.pak", big);
  add("data/big-copy.pak", big);  // one content: one object, one chunk list
  add("data/at.pak", random_bytes(k_chunked_file_bytes, 2));
  add("data/under.pak", random_bytes(k_chunked_file_bytes - 1, 3));

  const auto published = publish_build(request2("1.4.2"));
  ASSERT_TRUE(published) << published.error().text();
  const auto manifest = vn_update::parse_manifest(read(manifest_path(site_)));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(*manifest, published->manifest);
  EXPECT_EQ(manifest->format, 2u);

  std::set<std::string> chunk_objects;
  for (const vn_update::FileEntry& entry : manifest->files) {
    SCOPED_TRACE(entry.path);
    const std::string content = read(build_ / fs::path(entry.path));
    // The whole object is there as in format 1, chunked or not.
    EXPECT_EQ(unpack(read(object_path(site_, entry.sha256)), entry.bytes), content);
    EXPECT_EQ(entry.chunks.has_value(), entry.bytes >= k_chunked_file_bytes);
    if (!entry.chunks) continue;

    const auto chunks = chunk_list(entry);
    // The chunker's cuts, each chunk an object that unpacks to its bytes.
    const auto cuts = vn_update::chunk_file(build_ / fs::path(entry.path));
    ASSERT_TRUE(cuts) << cuts.error().text();
    ASSERT_EQ(chunks.size(), cuts->size());
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].sha256, vn_update::to_hex((*cuts)[i].sha256));
      EXPECT_EQ(chunks[i].bytes, (*cuts)[i].bytes);
      const std::string object = read(object_path(site_, chunks[i].sha256));
      EXPECT_EQ(object.size(), chunks[i].packed);
      const std::string bytes = unpack(object, chunks[i].bytes);
      EXPECT_EQ(sha256_of(bytes), chunks[i].sha256);
      joined += bytes;
      chunk_objects.insert(chunks[i].sha256);
    }
    EXPECT_EQ(joined, content);
  }
  EXPECT_EQ(manifest->files[2].path, "data/big-copy.pak");
  EXPECT_EQ(manifest->files[2].chunks, manifest->files[3].chunks);

  // The whole objects, two chunk lists and the chunks: nothing else.
  EXPECT_EQ(published->objects, 4u);
  EXPECT_EQ(published->chunk_lists, 2u);
  EXPECT_EQ(published->chunks, chunk_objects.size());
  EXPECT_EQ(published->new_chunks.size(), chunk_objects.size());
  EXPECT_EQ(object_names(site_).size(), 4 + 2 + chunk_objects.size());
  EXPECT_EQ(object_names(site_), needed(*manifest));

  // Without --format the same build is format 1 as ever: no chunks.
  Request one = request();
  one.output_folder = dir_ / "site1";
  const auto format1 = publish_build(one);
  ASSERT_TRUE(format1) << format1.error().text();
  EXPECT_EQ(format1->manifest.format, 1u);
  for (const auto& entry : format1->manifest.files) EXPECT_FALSE(entry.chunks) << entry.path;
  EXPECT_EQ(object_names(dir_ / "site1").size(), 4u);
  EXPECT_EQ(read(manifest_path(dir_ / "site1")).find("chunks"), std::string::npos);
}

// A few bytes changed in a big file make a few chunks new: the dry run
// names them and the publish writes them, the new whole object and the new
// chunk list, and nothing else.
TEST_F(PublishChunksTest, ASmallChangeWritesAFewChunks) {
  std::string big = random_bytes(k_big, 4);
  add("Game.exe", "MZ the game");
  add("data/big.pak", big);
  const auto first = publish_build(request2("1.0"));
  ASSERT_TRUE(first) << first.error().text();
  const std::set<std::string> before = object_names(site_);

  big.replace(k_big / 2, 5, "edits");
  add("data/big.pak", big);
  Request dry = request2("1.1");
  dry.dry_run = true;
  const auto would = publish_build(dry);
  ASSERT_TRUE(would) << would.error().text();
  EXPECT_EQ(object_names(site_), before) << "a dry run wrote";
  const auto second = publish_build(request2("1.1"));
  ASSERT_TRUE(second) << second.error().text();

  ASSERT_GE(second->new_chunks.size(), 1u);
  EXPECT_LE(second->new_chunks.size(), 2u);
  ASSERT_EQ(second->new_chunk_lists.size(), 1u);
  ASSERT_EQ(second->new_objects.size(), 1u);
  std::set<std::string> written;
  for (const auto& name : object_names(site_)) {
    if (!before.contains(name)) written.insert(name);
  }
  std::set<std::string> listed{second->new_objects[0].sha256 + ".bin", second->new_chunk_lists[0].sha256 + ".bin"};
  for (const NewObject& chunk : second->new_chunks) listed.insert(chunk.sha256 + ".bin");
  EXPECT_EQ(written, listed);
  const auto names = [](const std::vector<NewObject>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects) out.push_back(object.sha256 + " " + std::to_string(object.packed));
    return out;
  };
  EXPECT_EQ(names(would->new_chunks), names(second->new_chunks));
  EXPECT_EQ(names(would->new_chunk_lists), names(second->new_chunk_lists));
  EXPECT_EQ(would->manifest, second->manifest);
}

// Prune keeps the chunk lists and chunks of the kept builds, shared ones
// too, and removes those only pruned builds named; a kept build's chunk
// list that does not read stops it before anything is removed.
TEST_F(PublishChunksTest, PruneKeepsTheChunksOfKeptBuilds) {
  std::string big = random_bytes(k_big, 5);
  add("Game.exe", "MZ the game");
  std::vector<vn_update::Manifest> builds;
  for (int i = 0; i < 3; ++i) {
    big.replace(k_big / 4 * static_cast<std::size_t>(i + 1), 4, "b" + std::to_string(i) + "__");
    add("data/big.pak", big);
    const auto published = publish_build(request2("1." + std::to_string(i)));
    ASSERT_TRUE(published) << published.error().text();
    builds.push_back(published->manifest);
  }
  const std::set<std::string> kept = [&] {
    std::set<std::string> names = needed(builds[1]);
    names.merge(needed(builds[2]));
    return names;
  }();
  std::set<std::string> gone;
  for (const auto& name : needed(builds[0])) {
    if (!kept.contains(name)) gone.insert(name);
  }
  // The first build's whole object and chunk list, and the chunk it alone had.
  ASSERT_GE(gone.size(), 3u);

  // A damaged chunk list of a kept build: nothing is removed.
  const fs::path list = object_path(site_, builds[1].files[1].chunks->sha256);
  const std::string good = read(list);
  vn_sys::testing::write_text(list, good.substr(0, good.size() - 1));
  Request again = request2("1.2");
  again.prune = 1;
  const auto refused = publish_build(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "published 1.2-main-17, but could not prune: the chunk list game/objects/" +
                builds[1].files[1].chunks->sha256 + ".bin of data/big.pak in 1.1-main-17 is " +
                std::to_string(good.size() - 1) + " bytes, not " + std::to_string(good.size()) +
                ": nothing was pruned");
  EXPECT_TRUE(object_names(site_).contains(*gone.begin()));
  vn_sys::testing::write_text(list, good);

  const auto pruned = publish_build(again);
  ASSERT_TRUE(pruned) << pruned.error().text();
  ASSERT_TRUE(pruned->pruned);
  EXPECT_EQ(object_names(site_), kept);
  std::vector<std::string> removed;
  for (const auto& name : gone) removed.push_back("game/objects/" + name);
  EXPECT_EQ(pruned->pruned->removed, removed);
}

}  // namespace
}  // namespace publish
