#include "update/chunks/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "sys/file_testing.h"
#include "update/hash.h"

namespace vn_update {
namespace {

using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;

constexpr std::size_t k_kib = 1024;
constexpr std::size_t k_mib = 1024 * 1024;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes no two tests share by accident: splitmix64 from `seed`.
std::string random_text(std::size_t size, std::uint64_t seed) {
  std::string text(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = chunk_detail::splitmix64(state);
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) text[i + k] = static_cast<char>(value >> (8 * k));
  }
  return text;
}

// Game data as the patch measurements model it: per 64 KiB, 24 KiB random
// and 40 KiB zeros, where no cut can happen (the hash of a run of one byte
// value settles on one value, whose top bits are not all zero).
std::string game_like(std::size_t size, std::uint64_t seed) {
  std::string text = random_text(size, seed);
  for (std::size_t block = 0; block < size; block += 64 * k_kib) {
    const std::size_t zeros = block + 24 * k_kib;
    if (zeros < size) std::fill_n(text.begin() + zeros, std::min(40 * k_kib, size - zeros), '\0');
  }
  return text;
}

std::vector<Chunk> chunks_of(std::string_view text, ChunkParams params = k_chunk_params) {
  return chunk_bytes(bytes_of(text), params);
}

std::string shown(const Chunk& chunk) {
  return std::to_string(chunk.offset) + "+" + std::to_string(chunk.bytes) + " " + to_hex(chunk.sha256);
}

// The chunks tile the input in order, each has its bytes' SHA-256 and keeps
// to the sizes; only the last may be shorter than the minimum.
void expect_well_cut(std::string_view text, const std::vector<Chunk>& chunks, ChunkParams params) {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    SCOPED_TRACE("chunk " + std::to_string(i) + " " + shown(chunk));
    ASSERT_EQ(chunk.offset, offset);
    EXPECT_GE(chunk.bytes, i + 1 == chunks.size() ? 1u : params.min);
    EXPECT_LE(chunk.bytes, params.max);
    ASSERT_LE(chunk.offset + chunk.bytes, text.size());
    EXPECT_EQ(chunk.sha256, vn_sys::Sha256::of(text.substr(chunk.offset, chunk.bytes)));
    offset += chunk.bytes;
  }
  EXPECT_EQ(offset, text.size());
}

TEST(ChunkGear, IsSplitmix64FromStateZero) {
  // The generator's published first outputs from state 0.
  EXPECT_EQ(k_gear[0], 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(k_gear[1], 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(k_gear[2], 0x06C45D188009454FULL);
  // The whole table, little-endian: the format's table, fixed forever.
  std::string table;
  for (const std::uint64_t value : k_gear) {
    for (int k = 0; k < 8; ++k) table.push_back(static_cast<char>(value >> (8 * k)));
  }
  EXPECT_EQ(to_hex(vn_sys::Sha256::of(table)),
            "3843faf2c6540306294b486fda136f53cc592319b024ecb30987d6340908063b");
}

TEST(ChunkParams, Valid) {
  const struct {
    ChunkParams params;
    bool valid;
  } cases[] = {
      {k_chunk_params, true},
      {{64, 256, 257, 0}, true},
      {{64, 256, 257, 3}, true},
      {{256 * k_kib, 512 * k_kib, 1024 * k_kib, 2}, true},
      {{63, 256, 1024, 1}, false},                          // min under 64
      {{256, 256, 1024, 1}, false},                         // min not under avg
      {{16 * k_kib, 48 * k_kib, 256 * k_kib, 1}, false},    // avg not a power of two
      {{64, 128, 1024, 1}, false},                          // avg under 256
      {{1024, 4096, 4096, 1}, false},                       // max not over avg
      {{16 * k_kib, 64 * k_kib, 1024 * k_kib + 1, 1}, false},  // max over 1 MiB
      {{16 * k_kib, 64 * k_kib, 256 * k_kib, 4}, false},    // level over 3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.params.valid(), c.valid)
        << c.params.min << "/" << c.params.avg << "/" << c.params.max << " level " << c.params.level;
  }
}

// The format's cuts, pinned: a launcher and the maker's tool must find these
// same sizes in these bytes forever.
TEST(Chunker, CutsWhereTheFormatSays) {
  const std::string text = random_text(k_mib, 7);
  const std::vector<std::uint32_t> expected = {107719, 29885, 97403, 37540, 158883, 262144,
                                               19271,  81277, 98490, 85510, 70454};
  std::vector<std::uint32_t> sizes;
  for (const Chunk& chunk : chunks_of(text)) sizes.push_back(chunk.bytes);
  EXPECT_EQ(sizes, expected);
}

TEST(Chunker, CutsTileTheInputWithinTheSizes) {
  const ChunkParams small{1024, 4096, 16384, 1};
  const struct {
    const char* name;
    std::string text;
    ChunkParams params;
    bool only_largest;  // else most chunks are cut by content
  } cases[] = {
      {"random", random_text(4 * k_mib, 1), k_chunk_params, false},
      {"random, small sizes", random_text(k_mib, 2), small, false},
      {"random, large sizes, level 2", random_text(4 * k_mib, 3), {256 * k_kib, 512 * k_kib, 1024 * k_kib, 2},
       false},
      {"random, level 0", random_text(2 * k_mib, 12), {16 * k_kib, 64 * k_kib, 256 * k_kib, 0}, false},
      {"random, level 3", random_text(2 * k_mib, 13), {16 * k_kib, 64 * k_kib, 256 * k_kib, 3}, false},
      {"game-like", game_like(3 * k_mib + 5, 4), k_chunk_params, false},
      // The hash of a run of one value settles on one value, whose top bits
      // are not all zero: no cut but at the largest size.
      {"zeros", std::string(k_mib + 1, '\0'), k_chunk_params, true},
      {"zeros, small sizes", std::string(100 * k_kib, '\0'), small, true},
      {"ones", std::string(k_mib, '\xff'), k_chunk_params, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = chunks_of(c.text, c.params);
    expect_well_cut(c.text, chunks, c.params);
    const auto largest = std::count_if(chunks.begin(), chunks.end(),
                                       [&](const Chunk& chunk) { return chunk.bytes == c.params.max; });
    if (c.only_largest) {
      EXPECT_EQ(static_cast<std::uint64_t>(largest), c.text.size() / c.params.max);
    } else {
      EXPECT_LT(static_cast<std::size_t>(largest) * 2, chunks.size());
    }
  }
}

TEST(Chunker, ShortInputIsOneChunkAndEmptyInputNone) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{k_chunk_params.min - 1},
                                 std::size_t{k_chunk_params.min}, std::size_t{k_chunk_params.min + 1}}) {
    const std::string text = random_text(size, size);
    const auto chunks = chunks_of(text);
    ASSERT_EQ(chunks.size(), 1u) << size;
    EXPECT_EQ(chunks[0], (Chunk{0, static_cast<std::uint32_t>(size), vn_sys::Sha256::of(text)})) << size;
  }
  EXPECT_TRUE(chunks_of("").empty());
  Chunker chunker;
  std::vector<Chunk> chunks;
  chunker.feed({}, chunks);
  chunker.finish(chunks);
  EXPECT_TRUE(chunks.empty());
}

TEST(Chunker, SameChunksHoweverTheInputIsSplit) {
  const std::string text = game_like(2 * k_mib, 5) + random_text(k_mib + 17, 6);
  const auto whole = chunks_of(text);
  ASSERT_GT(whole.size(), 20u);
  // Pieces taken from the sizes in turn; the last piece may be shorter.
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"1 byte", {1}},
      {"odd", {7}},
      {"just under a page", {4093}},
      {"the minimum", {k_chunk_params.min}},
      {"a read buffer", {64 * k_kib}},
      {"a read buffer and one", {64 * k_kib + 1}},
      {"over the maximum", {k_chunk_params.max + 3}},
      {"mixed", {1, 65535, 3, 300000, 16383, 2}},
      {"whole", {text.size()}},
  };
  for (const auto& c : cases) {
    Chunker chunker;
    std::vector<Chunk> chunks;
    std::size_t turn = 0;
    for (std::size_t at = 0; at < text.size(); ++turn) {
      const std::size_t size = std::min(c.sizes[turn % c.sizes.size()], text.size() - at);
      chunker.feed(bytes_of(std::string_view(text).substr(at, size)), chunks);
      at += size;
    }
    chunker.finish(chunks);
    EXPECT_EQ(chunks, whole) << c.name;
  }
}

TEST(Chunker, StartsAStreamAnewAfterFinish) {
  const std::string text = random_text(600 * k_kib, 8);
  Chunker chunker;
  std::vector<Chunk> first;
  chunker.feed(bytes_of(text), first);
  chunker.finish(first);
  std::vector<Chunk> second;
  chunker.feed(bytes_of(text), second);
  chunker.finish(second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first, chunks_of(text));
}

// What a patch of one place costs: a few chunks around it; every chunk
// elsewhere keeps its bytes, though those after an insertion move.
TEST(Chunker, EditsChangeOnlyTheChunksAroundThem) {
  const std::string old_text = random_text(4 * k_mib, 9);
  const std::string fresh = random_text(64 * k_kib, 10);
  const std::size_t middle = 2 * k_mib + 12345;
  const struct {
    const char* name;
    std::size_t at;
    std::size_t removed;
    std::string inserted;
  } cases[] = {
      {"64 KiB inserted", middle, 0, fresh},
      {"64 KiB removed", middle, 64 * k_kib, ""},
      {"64 KiB rewritten", middle, 64 * k_kib, fresh},
      {"one byte inserted", middle, 0, "x"},
      {"one byte changed", middle, 1, std::string(1, static_cast<char>(~old_text[middle]))},
      {"64 KiB inserted near the start", 1000, 0, fresh},
      {"the last byte removed", old_text.size() - 1, 1, ""},
  };
  const auto old_chunks = chunks_of(old_text);
  std::set<vn_sys::Sha256Digest> old_hashes;
  for (const Chunk& chunk : old_chunks) old_hashes.insert(chunk.sha256);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string new_text = old_text;
    new_text.replace(c.at, c.removed, c.inserted);
    const auto new_chunks = chunks_of(new_text);
    std::set<vn_sys::Sha256Digest> new_hashes;
    for (const Chunk& chunk : new_chunks) new_hashes.insert(chunk.sha256);

    // New chunks all lie around the edit in the new text, the lost ones
    // around it in the old text; at most three of either.
    const std::uint64_t reach = k_chunk_params.max;
    int fresh_chunks = 0;
    for (const Chunk& chunk : new_chunks) {
      if (old_hashes.contains(chunk.sha256)) continue;
      ++fresh_chunks;
      EXPECT_LT(chunk.offset, c.at + c.inserted.size() + reach) << shown(chunk);
      EXPECT_GT(chunk.offset + chunk.bytes + reach, c.at) << shown(chunk);
    }
    int lost_chunks = 0;
    for (const Chunk& chunk : old_chunks) {
      if (new_hashes.contains(chunk.sha256)) continue;
      ++lost_chunks;
      EXPECT_LT(chunk.offset, c.at + c.removed + reach) << shown(chunk);
      EXPECT_GT(chunk.offset + chunk.bytes + reach, c.at) << shown(chunk);
    }
    EXPECT_GE(fresh_chunks, 1);
    EXPECT_LE(fresh_chunks, 3);
    EXPECT_GE(lost_chunks, 1);
    EXPECT_LE(lost_chunks, 3);
  }
}

TEST(ChunkFile, GivesTheChunksOfTheFileContent) {
  TempFolder dir;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"short", "abc"},
      {"game-like", game_like(k_mib + 3, 11)},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.text);
    const auto chunks = chunk_file(dir / c.name);
    ASSERT_TRUE(chunks) << chunks.error().text();
    EXPECT_EQ(*chunks, chunks_of(c.text)) << c.name;
    EXPECT_EQ(chunks->empty(), c.text.empty()) << c.name;
  }
  const ChunkParams small{1024, 4096, 16384, 2};
  const auto with_params = chunk_file(dir / "game-like", small);
  ASSERT_TRUE(with_params);
  EXPECT_EQ(*with_params, chunks_of(game_like(k_mib + 3, 11), small));

  const auto missing = chunk_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text();
}

}  // namespace
}  // namespace vn_update
