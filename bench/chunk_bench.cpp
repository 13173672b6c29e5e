// Content-defined chunks of a big file, and what a patch of it costs:
//
//  - a 256 MiB file of game-like data (each 64 KiB: 24 KiB random, 40 KiB
//    zeros) and a patched copy: ten 256 KiB regions rewritten with random
//    bytes, 64 KiB of random bytes inserted at 40 % and 64 KiB removed at
//    70 % (the case of the transport notes, where rsync sent 2.9 MB,
//    xdelta3 2.7 MB and the whole file's object is 103 MB);
//  - chunk_file's throughput on the file beside hash_file (the SHA-256
//    alone, through the same reads) and `sha256sum`, in turns, best of 3;
//  - for each set of sizes and normalisation level: the chunks of both
//    files, the objects of the new file that the old one lacks (each
//    fetched once), their bytes raw and packed with zlib level 6 as objects
//    are, and the chunk list that a patch fetches as well;
//  - for each set, how soon the cuts fall back in step after an edit of
//    high-entropy data (what packed assets look like, unlike the zeros
//    above): 64 KiB inserted or removed at 100 random places of 4 MiB of
//    random bytes, one at a time, and the chunks and bytes each one makes
//    new.
//
// Usage: chunk_bench [folder]   (default: the temporary folder; about
// 550 MB of free space is needed there; everything is removed at the end).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sys/env.h"
#include "sys/file.h"
#include "update/chunks/chunk_list.h"
#include "update/chunks/chunker.h"
#include "update/hash.h"
#include "update/manifest.h"

namespace {

using namespace bench;
using namespace vn_update;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kFileBytes = k_max_file_bytes;
constexpr int kTurns = 3;

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The size of `bytes` packed as an object is: one zlib stream, level 6.
std::uint64_t packed_size(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                6) != Z_OK) {
    die("zlib could not pack " + std::to_string(bytes.size()) + " bytes");
  }
  return size;
}

struct SetFigures {
  ChunkParams params;
  double seconds = 0;  // both files chunked in memory
  std::size_t old_chunks = 0;
  std::size_t new_chunks = 0;
  std::size_t new_objects = 0;  // distinct chunks of the new file
  std::size_t fetched = 0;      // of those, the ones the old file lacks
  std::uint64_t fetched_bytes = 0;
  std::uint64_t fetched_packed = 0;
  std::uint64_t list_bytes = 0;
  std::uint64_t list_packed = 0;
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
};

SetFigures measure(const ChunkParams& params, const std::string& old_file, const std::string& new_file) {
  SetFigures figures{params};
  std::vector<Chunk> old_chunks;
  std::vector<Chunk> new_chunks;
  figures.seconds = time_of([&] {
    old_chunks = chunk_bytes(bytes_of(old_file), params);
    new_chunks = chunk_bytes(bytes_of(new_file), params);
  });
  figures.old_chunks = old_chunks.size();
  figures.new_chunks = new_chunks.size();
  std::set<vn_sys::Sha256Digest> old_hashes;
  for (const Chunk& chunk : old_chunks) old_hashes.insert(chunk.sha256);

  // Every chunk of the new file is packed, for its line in the list.
  std::map<vn_sys::Sha256Digest, std::uint64_t> packed_of;
  std::vector<ChunkEntry> list;
  figures.smallest = new_chunks.front().bytes;
  for (const Chunk& chunk : new_chunks) {
    const std::string_view bytes = std::string_view(new_file).substr(chunk.offset, chunk.bytes);
    auto [known, fresh] = packed_of.try_emplace(chunk.sha256, 0);
    if (fresh) {
      known->second = packed_size(bytes);
      if (!old_hashes.contains(chunk.sha256)) {
        ++figures.fetched;
        figures.fetched_bytes += chunk.bytes;
        figures.fetched_packed += known->second;
      }
    }
    list.push_back(ChunkEntry{to_hex(chunk.sha256), chunk.bytes, known->second});
    if (&chunk != &new_chunks.back()) figures.smallest = std::min(figures.smallest, chunk.bytes);
    figures.largest = std::max(figures.largest, chunk.bytes);
  }
  figures.new_objects = packed_of.size();
  const std::string text = write_chunk_list(list);
  need(parse_chunk_list(text, new_file.size()), "read back the chunk list");
  figures.list_bytes = text.size();
  figures.list_packed = packed_size(text);
  return figures;
}

struct EditFigures {
  double mean_chunks = 0;
  std::size_t worst_chunks = 0;
  double mean_bytes = 0;
};

EditFigures measure_edits(const ChunkParams& params) {
  constexpr int kEdits = 100;
  GameLike content(7);
  std::string base;
  content.next_noise(base, 4 * 1024 * kKiB);
  std::string inserted;
  content.next_noise(inserted, 64 * kKiB);
  std::set<vn_sys::Sha256Digest> old_hashes;
  for (const Chunk& chunk : chunk_bytes(bytes_of(base), params)) old_hashes.insert(chunk.sha256);

  EditFigures figures;
  std::uint64_t state = 1;
  for (int edit = 0; edit < kEdits; ++edit) {
    // Away from both ends, where an edit's chunks have nowhere to fall back in step.
    const std::uint64_t at = 512 * kKiB + chunk_detail::splitmix64(state) % (3 * 1024 * kKiB);
    std::string edited = base;
    if (edit % 2 == 0) {
      edited.insert(at, inserted);
    } else {
      edited.erase(at, 64 * kKiB);
    }
    std::size_t fresh = 0;
    for (const Chunk& chunk : chunk_bytes(bytes_of(edited), params)) {
      if (old_hashes.contains(chunk.sha256)) continue;
      ++fresh;
      figures.mean_bytes += chunk.bytes;
    }
    figures.mean_chunks += static_cast<double>(fresh);
    figures.worst_chunks = std::max(figures.worst_chunks, fresh);
  }
  figures.mean_chunks /= kEdits;
  figures.mean_bytes /= kEdits;
  return figures;
}

std::string shown(const ChunkParams& params) {
  return std::to_string(params.min / 1024) + "/" + std::to_string(params.avg / 1024) + "/" +
         std::to_string(params.max / 1024) + " L" + std::to_string(params.level);
}

}  // namespace

int main(int argc, char** argv) {
  const ScratchFolder scratch(argc, argv, "chunk-bench");
  const fs::path& root = scratch.path();

  const auto started = std::chrono::steady_clock::now();
  GameLike content(42);
  const std::string old_file = game_like_pack(content);
  const std::string new_file = patched_pack(old_file, content);
  const fs::path old_path = root / "old.pak";
  write_text(old_path, old_file);
  std::printf("load average %s\n", load_average().c_str());
  std::printf("files: %.1f MB and a patched copy of %.1f MB (made in %.1f s)\n", mb(old_file.size()),
              mb(new_file.size()),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  // The three readers of the same file in turns, the file in the page cache.
  double chunking = 1e9;
  double hashing = 1e9;
  double sha256sum = 1e9;
  std::size_t chunks = 0;
  const std::string command = "sha256sum '" + old_path.string() + "' >/dev/null";
  for (int turn = 0; turn < kTurns; ++turn) {
    chunking = std::min(chunking, time_of([&] { chunks = need(chunk_file(old_path), "chunk_file").size(); }));
    hashing = std::min(hashing, time_of([&] { (void)need(hash_file(old_path), "hash_file"); }));
    sha256sum = std::min(sha256sum, time_of([&] { run(command); }));
  }
  std::printf("chunk_file (%s, %zu chunks): %.0f MB/s; hash_file: %.0f MB/s; sha256sum: "
              "%.0f MB/s; chunk_file / sha256sum: %.2f, chunk_file / hash_file: %.2f (best of %d)\n",
              shown(k_chunk_params).c_str(), chunks, mb_per_s(old_file.size(), chunking), mb_per_s(old_file.size(), hashing),
              mb_per_s(old_file.size(), sha256sum), sha256sum / chunking, hashing / chunking, kTurns);

  std::printf("whole-file object of the patched file: %.1f MB (zlib level 6)\n",
              mb(packed_size(new_file)));
  std::printf("%-15s %7s %8s %8s %8s %8s %10s %8s %10s %9s\n", "sizes KiB, level", "chunks",
              "average", "objects", "fetched", "raw MB", "packed MB", "list KB", "list pk KB",
              "patch MB");
  const ChunkParams sets[] = {
      {8 * 1024, 32 * 1024, 128 * 1024, 1},
      k_chunk_params,
      {32 * 1024, 128 * 1024, 512 * 1024, 1},
      {16 * 1024, 64 * 1024, 256 * 1024, 2},
      {8 * 1024, 32 * 1024, 128 * 1024, 2},
  };
  for (const ChunkParams& params : sets) {
    const SetFigures f = measure(params, old_file, new_file);
    std::printf("%-15s %7zu %7.1fK %8zu %8zu %8.2f %10.2f %8.1f %10.1f %9.2f\n", shown(params).c_str(),
                f.new_chunks, static_cast<double>(new_file.size()) / f.new_chunks / 1024, f.new_objects,
                f.fetched, mb(f.fetched_bytes), mb(f.fetched_packed), f.list_bytes / 1e3,
                f.list_packed / 1e3, mb(f.fetched_packed + f.list_packed));
    const EditFigures edits = measure_edits(params);
    std::printf("%-15s old file: %zu chunks; sizes %u to %u bytes but the last; both files chunked "
                "in memory at %.0f MB/s\n",
                "", f.old_chunks, f.smallest, f.largest,
                mb_per_s(old_file.size() + new_file.size(), f.seconds));
    std::printf("%-15s 64 KiB edits of random bytes: %.2f new chunks each (worst %zu), %.0f KiB\n", "",
                edits.mean_chunks, edits.worst_chunks, edits.mean_bytes / 1024);
  }
  std::printf("(rsync sent 2.93 MB, xdelta3 2.69 MB for the same patch; run time %.0f s)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
