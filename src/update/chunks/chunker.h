// Content-defined chunks: a big file is cut where its content says, not at
// fixed offsets, so that bytes inserted into or removed from one place move
// the cuts near that place only and every chunk elsewhere keeps its bytes,
// its SHA-256 and so its object. An update then fetches the chunks that no
// installed version has.
//
// The cut is FastCDC's (Xia et al., USENIX ATC 2016): a gear rolling hash,
// the first `min` bytes of a chunk never looked at, and two masks that make
// sizes gather around `avg` (normalised chunking). Precisely, for each
// chunk starting with h = 0 and counting its bytes from 1, with
// b = log2(avg) and L = the normalisation level:
//
//   bytes 1 to min:         not hashed, never a cut
//   byte n > min, value v:  h = (h << 1) + k_gear[v]  (mod 2^64)
//                           cut after it when n <= avg and the top b + L
//                           bits of h are all zero, or when n > avg and the
//                           top b - L bits are all zero, or when n == max
//   the end of the input:   the last chunk, whatever its size
//
// The top bits are the ones that depend on the most bytes (the last 64), so
// a cut looks at a window of 64 bytes. The maker's tool and every launcher
// must cut alike for chunks to be shared across versions: the table, the
// rule above and k_chunk_params are part of the published format, and a
// change to any of them is a new format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "sys/error.h"
#include "sys/sha256.h"

namespace vn_update {

namespace fs = std::filesystem;

namespace chunk_detail {

// splitmix64 (Steele, Lea and Flood; the generator of Java's
// SplittableRandom): state += 0x9E3779B97F4A7C15, then the state mixed.
constexpr std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0;
  for (std::uint64_t& value : table) value = splitmix64(state);
  return table;
}

}  // namespace chunk_detail

// The gear table of the published format, fixed forever: entry i is the
// (i + 1)-th output of splitmix64 started from state 0 (entry 0 is
// 0xE220A8397B1DCDAF). A tool in another language makes it with the three
// lines of chunk_detail::splitmix64.
inline constexpr std::array<std::uint64_t, 256> k_gear = chunk_detail::make_gear();

// What steers the cuts: sizes in bytes and the normalisation level.
struct ChunkParams {
  std::uint32_t min = 0;    // no chunk is shorter, except the last of a file
  std::uint32_t avg = 0;    // where the masks change; a power of two
  std::uint32_t max = 0;    // no chunk is longer
  std::uint32_t level = 0;  // the masks' bits differ from log2(avg) by this

  // 64 <= min < avg < max <= 1 MiB (the largest chunk a chunk list takes),
  // avg a power of two of at least 256, a level of 0 to 3.
  [[nodiscard]] constexpr bool valid() const {
    return min >= 64 && min < avg && avg < max && max <= 1024 * 1024 && (avg & (avg - 1)) == 0 &&
           avg >= 256 && level <= 3;
  }
  bool operator==(const ChunkParams&) const = default;
};

// The published format's: 16 KiB, 64 KiB, 256 KiB, level 1, chosen by
// bench/chunk_bench.cpp on a 256 MiB file of game-like data patched in
// twelve places (3.8 MB to fetch with the chunk list, where rsync sent
// 2.9 MB and the whole file's object is 103 MB). Against it, 8/32/128 KiB
// fetched a tenth fewer bytes for 1.9 times the objects, requests and
// chunk-list lines; a first install fetches every object, and over a
// home line each request costs a round trip of idle time on its
// connection. 32/128/512 KiB halved the objects for 1.3 times the bytes.
// Level 2, the paper's usual choice, cut the game-like data a little finer
// (a twentieth fewer bytes for a quarter more objects), but on
// high-entropy data, which packed assets are, the cuts after an edit fall
// back in step later: 64 KiB inserted or removed made 2.4 chunks new on
// average and up to 7, against 1.7 and up to 3 at level 1.
inline constexpr ChunkParams k_chunk_params{16 * 1024, 64 * 1024, 256 * 1024, 1};
static_assert(k_chunk_params.valid());

// One chunk of a file: where it starts, its length and the SHA-256 of its
// bytes (which also names its object).
struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t bytes = 0;
  vn_sys::Sha256Digest sha256{};
  bool operator==(const Chunk&) const = default;
};

// Cuts a stream fed in pieces of any size into chunks. The chunks depend on
// the bytes only, never on how they were split into pieces; the chunker
// keeps no bytes, only the state of the current chunk, so any stream costs
// the same memory.
//
//   Chunker chunker;
//   std::vector<Chunk> chunks;
//   chunker.feed(piece, chunks);  // as often as needed
//   chunker.finish(chunks);       // the last chunk; then ready for a new stream
class Chunker {
 public:
  // `params` must be valid() (checked: an invalid set ends the process, as
  // it is a fault of the caller's code, never of input).
  explicit Chunker(ChunkParams params = k_chunk_params);

  // Appends to `out` every chunk that ends within `piece`.
  void feed(std::span<const std::uint8_t> piece, std::vector<Chunk>& out);
  // Appends the chunk that the end of the stream closes, if the stream has
  // bytes since the last cut, and starts a new stream at offset 0.
  void finish(std::vector<Chunk>& out);

  [[nodiscard]] const ChunkParams& params() const { return params_; }

 private:
  // How many bytes of `piece` belong to the current chunk, and whether the
  // chunk ends after them.
  struct Scan {
    std::size_t used = 0;
    bool cut = false;
  };
  [[nodiscard]] Scan scan(std::span<const std::uint8_t> piece);
  void close_chunk(std::vector<Chunk>& out);

  ChunkParams params_;
  std::uint64_t mask_small_ = 0;  // up to avg: harder to cut
  std::uint64_t mask_large_ = 0;  // after avg: easier to cut
  std::uint64_t hash_ = 0;
  std::uint64_t start_ = 0;   // offset of the current chunk in the stream
  std::uint32_t length_ = 0;  // bytes of the current chunk so far
  vn_sys::Sha256 digest_;     // of the current chunk's bytes so far
};

// The chunks of a whole byte string.
[[nodiscard]] std::vector<Chunk> chunk_bytes(std::span<const std::uint8_t> bytes,
                                             ChunkParams params = k_chunk_params);

// The chunks of the file at `path`, read in pieces through one 64 KiB buffer
// (the file is opened shared for read, write and delete, as hash_file does);
// or the system's error of the open or of a read.
[[nodiscard]] std::expected<std::vector<Chunk>, vn_sys::SysError> chunk_file(
    const fs::path& path, ChunkParams params = k_chunk_params);

}  // namespace vn_update
