/*
 * Checks the chunks in two passes that share one problem list. The first reads the chunk lists on
 * a pool of lanes. The second lays the lists' entries out as one row of places, downloads a chunk
 * at the first place that uses it, and walks the row in order on the calling thread to hash the
 * files together again. The lanes of the second pass read `lists`, `places` and the chunk map
 * without a lock, so these must be complete before that pool starts and stay unchanged while it
 * runs.
 */
#include "check_chunks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "download.h"
#include "sys/sha256.h"
#include "update/chunks/chunk_list.h"
#include "update/chunks/chunk_objects.h"
#include "update/fetch/fetch_config.h"
#include "update/hash.h"
#include "update/http/kept_connection.h"
#include "update/http/remove_quietly.h"
#include "update/unpack.h"
#include "update/work_pool.h"

namespace sitecheck {
namespace {

namespace fs = std::filesystem;
using vn_launcher::ExitCode;

std::string object_name(const std::string& sha256) { return "game/objects/" + sha256 + ".bin"; }

// The connections and unpackers of the lanes that fetch at once, as many
// as the launcher uses and no more than there are jobs.
struct Lanes {
  // No jobs still make one lane, and more jobs than connections are capped: with a limit of 4, two
  // jobs get 2 lanes and nine get 4.
  explicit Lanes(std::size_t jobs)
      : count(std::min<unsigned>(vn_update::FetchConfig{}.connections,
                                 static_cast<unsigned>(std::max<std::size_t>(jobs, 1)))),
        kept(count),
        unpackers(count) {}
  // Must stay declared before the two vectors: members are initialised in this order, and both
  // vectors take their size from it.
  unsigned count;
  std::vector<vn_update::KeptConnection> kept;
  std::vector<vn_update::Unpacker> unpackers;
};

// One chunk list and the first file that names it; files of one content
// share it.
struct List {
  // Borrowed from the manifest, which must outlive the list; its `chunks` is set, since files
  // without one get no List.
  const vn_update::FileEntry* file = nullptr;
  std::string name;  // "the chunk list game/objects/{sha256}.bin of {path}"
  std::vector<vn_update::ChunkEntry> chunks;  // once it reads
};

// What one job hands back: either one problem and no chunks, or the chunks and no problem.
struct ListRead {
  std::vector<Problem> problems;
  std::vector<vn_update::ChunkEntry> chunks;
};

ListRead read_list(std::string_view base, const List& list, const fs::path& folder,
                   const vn_update::FetchOptions& options, vn_update::KeptConnection& kept,
                   vn_update::Unpacker& unpacker) {
  const vn_update::FileEntry& file = *list.file;
  const vn_update::ChunkListRef& ref = *file.chunks;
  const fs::path object = folder / ("list-" + ref.sha256 + ".bin");
  ListRead result;
  if (auto problem = download(std::string(base) + object_name(ref.sha256), object, ref.packed, list.name,
                              options, &kept)) {
    result.problems.push_back(std::move(*problem));
    return result;
  }
  // As the launcher reads it.
  auto chunks = vn_update::read_chunk_list(unpacker, file, object);
  // Removed before the result is looked at, so a list that does not read leaves no file behind
  // either.
  vn_update::remove_quietly(object);
  if (!chunks) {
    result.problems.push_back(Problem{ExitCode::FilesNotRight, vn_update::fault_text(list.name, chunks.error())});
    return result;
  }
  result.chunks = std::move(*chunks);
  return result;
}

// One place in one list; the chunk's object is fetched at its first place
// and removed after its last.
struct Place {
  std::size_t list = 0;
  std::size_t index = 0;
};

// For places that use chunks A, B, A, the first chunk has first 0 and last 2, the second has 1 and
// 1. The name carries the path of the file at the first place.
struct Chunk {
  std::size_t first = 0;  // the places where it is first and last used
  std::size_t last = 0;
  std::string name;       // "the chunk game/objects/{sha256}.bin of {path}"
};

// The chunk's object downloaded into `object` and proved as the launcher
// proves an object.
std::optional<Problem> fetch_chunk(std::string_view base, const vn_update::ChunkEntry& entry,
                                   const std::string& name, const fs::path& object,
                                   const vn_update::FetchOptions& options, vn_update::KeptConnection& kept,
                                   vn_update::Unpacker& unpacker) {
  if (auto problem =
          download(std::string(base) + object_name(entry.sha256), object, entry.packed, name, options, &kept)) {
    return problem;
  }
  // No receiver is passed, so the bytes are proved and dropped; the walk in check_chunks unpacks
  // the object again to hash the file.
  const auto unpacked = unpacker.unpack_object(
      vn_update::FileEntry{name, entry.bytes, entry.sha256, entry.packed}, object, {});
  if (unpacked) return std::nullopt;
  return Problem{ExitCode::FilesNotRight, name + " " + unpacked.error().text()};
}

}  // namespace

ChunksChecked check_chunks(std::string_view base, const vn_update::Manifest& manifest,
                           const vn_update::FetchOptions& options, const fs::path& folder) {
  ChunksChecked checked;
  // Stores the problem in any case; false means the site is out of reach and the caller must stop.
  const auto keep = [&checked](Problem problem) {
    checked.problems.push_back(std::move(problem));
    return checked.problems.back().code != ExitCode::WebsiteUnreachable;
  };

  std::vector<List> lists;
  {
    std::map<std::string, std::size_t> seen;  // by the list's and the file's SHA-256
    for (const auto& file : manifest.files) {
      // The key joins both hashes, so two files that name one list but differ in content are both
      // kept and both hashed.
      if (!file.chunks || !seen.try_emplace(file.chunks->sha256 + file.sha256, lists.size()).second) continue;
      lists.push_back(List{&file, "the chunk list " + object_name(file.chunks->sha256) + " of " + file.path});
    }
  }
  {
    // Counted apart from `lists`, which can hold one list object twice, for two contents.
    std::set<std::string_view> distinct;
    for (const List& list : lists) distinct.insert(list.file->chunks->sha256);
    checked.lists = distinct.size();
  }
  if (lists.empty()) return checked;

  {
    // Declared before the pool and so destroyed after it, as the jobs use its connections and
    // unpackers.
    Lanes lanes(lists.size());
    vn_update::WorkPool<ListRead> pool(lists.size(), lanes.count, [&](std::size_t index, unsigned lane) {
      return read_list(base, lists[index], folder, options, lanes.kept[lane], lanes.unpackers[lane]);
    });
    for (std::size_t index = 0; index < lists.size(); ++index) {
      // Taken by index, whatever order the lanes finish in, which keeps the problems in the
      // manifest's order.
      ListRead read = pool.take(index);
      for (Problem& problem : read.problems) {
        if (!keep(std::move(problem))) {
          pool.stop();
          return checked;
        }
      }
      // Stays empty after a problem, so that list adds no places and its file is not hashed.
      lists[index].chunks = std::move(read.chunks);
    }
  }

  std::vector<Place> places;
  std::map<std::string, Chunk> chunks;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    for (std::size_t i = 0; i < lists[l].chunks.size(); ++i) {
      const std::string& sha256 = lists[l].chunks[i].sha256;
      const auto [at, fresh] = chunks.try_emplace(sha256);
      if (fresh) {
        // The index that the push_back below is about to fill.
        at->second.first = places.size();
        at->second.name = "the chunk " + object_name(sha256) + " of " + lists[l].file->path;
      }
      at->second.last = places.size();
      places.push_back(Place{l, i});
    }
  }
  checked.chunks = chunks.size();
  const auto chunk_file = [&folder](const std::string& sha256) { return folder / ("chunk-" + sha256 + ".bin"); };

  Lanes lanes(chunks.size());
  vn_update::WorkPool<std::optional<Problem>> pool(places.size(), lanes.count, [&](std::size_t p, unsigned lane) {
    const vn_update::ChunkEntry& entry = lists[places[p].list].chunks[places[p].index];
    const Chunk& chunk = chunks.at(entry.sha256);
    // A repeated chunk reports nothing here; the walk below learns of its failure from `bad`.
    if (chunk.first != p) return std::optional<Problem>();
    return fetch_chunk(base, entry, chunk.name, chunk_file(entry.sha256), options, lanes.kept[lane],
                       lanes.unpackers[lane]);
  });
  // The file's hash goes through its chunks in order, each unpacked from
  // the object already proved; a file with a bad chunk was reported with it.
  vn_update::Unpacker unpacker;
  std::optional<vn_sys::Sha256> digest;
  bool broken = false;             // the current file has a bad chunk
  // Views into the entries of `lists`, which no longer change.
  std::set<std::string_view> bad;  // chunks that are not right
  for (std::size_t p = 0; p < places.size(); ++p) {
    const List& list = lists[places[p].list];
    const vn_update::ChunkEntry& entry = list.chunks[places[p].index];
    const Chunk& chunk = chunks.at(entry.sha256);
    if (places[p].index == 0) {
      digest.emplace();
      broken = false;
    }
    // Waits for this place's job. The first place of a chunk comes before its repeats, so its
    // object is on disk, or its hash in `bad`, by the time a repeat needs it.
    if (auto problem = pool.take(p)) {
      bad.insert(entry.sha256);
      if (!keep(std::move(*problem))) {
        pool.stop();
        return checked;
      }
    }
    broken = broken || bad.contains(entry.sha256);
    const fs::path object = chunk_file(entry.sha256);
    if (!broken) {
      const auto unpacked = unpacker.unpack_object(
          vn_update::FileEntry{chunk.name, entry.bytes, entry.sha256, entry.packed}, object,
          [&digest](std::span<const std::uint8_t> piece) {
            digest->update(piece);
            return true;
          });
      if (!unpacked) {
        broken = true;
        // The result of `keep` can be dropped: this code never ends the check.
        keep(Problem{ExitCode::FilesNotRight, chunk.name + " " + unpacked.error().text()});
      }
    }
    // Has to come before the `continue`, or the last use in a broken or unfinished file would
    // leave the object in the folder.
    if (chunk.last == p) vn_update::remove_quietly(object);
    if (places[p].index + 1 < list.chunks.size() || broken) continue;
    // Reached at the last chunk of a file with no bad one. Chunks in the wrong order keep the
    // total size and show up just here.
    const std::string sha256 = vn_update::to_hex(digest->finish());
    if (sha256 != list.file->sha256) {
      keep(Problem{ExitCode::FilesNotRight, "the chunks of " + list.file->path + ", in the order of " +
                                                object_name(list.file->chunks->sha256) +
                                                ", make another file (SHA-256 " + sha256 + ", not " +
                                                list.file->sha256 + ")"});
    }
  }
  return checked;
}

}  // namespace sitecheck
