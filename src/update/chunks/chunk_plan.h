// Which chunks of a changed file the installed versions already hold:
// read from the chunk list that an installed version's manifest names for
// its copy (fetched from the website like the new one), or, where there is
// none (a version installed from format 1, a list the website no longer
// has), found by cutting the installed copy again. The cuts depend on the
// bytes only, so both give the chunks the publisher cut, and nothing about
// a version is kept beside its files that could drift from them; every
// chunk is proved by its SHA-256 when it is read for use.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/chunks/chunk_list.h"
#include "update/stage.h"

namespace vn_update {

namespace fs = std::filesystem;

// Chunks of installed files by SHA-256 (64 lower-case hex), each with the
// first place found.
using ChunkIndex = std::unordered_map<std::string, ChunkSource>;

// A file of an installed version that may give chunks, with its entry in
// that version's manifest.
struct InstalledCopy {
  fs::path file;
  FileEntry entry;
};

// The installed versions that changed files take chunks from: the current
// and the previous one, the likeliest holders of a changed file's
// unchanged parts, with their manifests read once.
class InstalledVersions {
 public:
  explicit InstalledVersions(const fs::path& root);
  // The plain files with bytes that they hold at `path`.
  [[nodiscard]] std::vector<InstalledCopy> copies(std::string_view path) const;

 private:
  std::vector<std::pair<fs::path, Manifest>> versions_;  // folder, manifest
};

// Adds the chunks of `file` as its chunk list gives them, at the offsets
// the list's sizes add up to; chunks already in the index keep their place.
void index_list(ChunkIndex& index, const fs::path& file, const std::vector<ChunkEntry>& chunks);

// Cuts the files into chunks on every core and adds them to the index. A
// file that cannot be read gives none (logged); a set cancel flag stops
// before the next file.
void index_cut(ChunkIndex& index, const std::vector<fs::path>& files, const std::atomic<bool>& cancel);

// Moves every file of `lists` (by path, with its chunk list) from fetch to
// assemble when the chunks it lacks pack smaller than its whole object,
// each chunk taken from the index where it is there; sums up again.
void plan_chunks(UpdatePlan& plan, const std::map<std::string, std::vector<ChunkEntry>>& lists,
                 const ChunkIndex& index);

}  // namespace vn_update
