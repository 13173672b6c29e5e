/*
 * Decides for each file to fetch whether it is put together from chunks or fetched whole.
 * InstalledVersions finds the installed copies of a path, index_list and index_cut record where
 * chunks lie by SHA-256, and plan_chunks looks the wanted chunks up there, so the index has to be
 * filled first. As try_emplace keeps an existing place, the order of filling decides which copy a
 * chunk is read from.
 */
#include "update/chunks/chunk_plan.h"

#include <algorithm>
#include <set>

#include "sys/file.h"
#include "update/chunks/chunker.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/work_pool.h"

namespace vn_update {

InstalledVersions::InstalledVersions(const fs::path& root) {
  const InstallState state = read_install_state(root);
  // Current comes first, so copies() lists its file ahead of the previous version's.
  for (const auto& name : {state.current, state.previous}) {
    if (!name) continue;
    if (auto manifest = installed_manifest(root, *name)) {
      versions_.emplace_back(version_dir(root, *name), std::move(*manifest));
    }
  }
}

std::vector<InstalledCopy> InstalledVersions::copies(std::string_view path) const {
  std::vector<InstalledCopy> found;
  for (const auto& [folder, manifest] : versions_) {
    // The binary search needs the manifest's files sorted by path.
    const auto at = std::lower_bound(manifest.files.begin(), manifest.files.end(), path,
                                     [](const FileEntry& entry, std::string_view wanted) { return entry.path < wanted; });
    if (at == manifest.files.end() || at->path != path || at->bytes == 0) continue;
    fs::path copy = stage_paths::in_folder(folder, path);
    const auto info = vn_sys::file_info(copy);
    if (info && info->kind == vn_sys::EntryKind::File && info->size > 0) found.push_back({std::move(copy), *at});
  }
  return found;
}

void index_list(ChunkIndex& index, const fs::path& file, const std::vector<ChunkEntry>& chunks) {
  // Sizes 100, 50 and 70 give offsets 0, 100 and 150.
  std::uint64_t offset = 0;
  for (const ChunkEntry& chunk : chunks) {
    index.try_emplace(chunk.sha256, ChunkSource{file, offset});
    offset += chunk.bytes;
  }
}

void index_cut(ChunkIndex& index, const std::vector<fs::path>& files, const std::atomic<bool>& cancel) {
  using Cut = std::expected<std::vector<Chunk>, vn_sys::SysError>;
  WorkPool<Cut> cutting(files.size(), worker_count(files.size()), [&](std::size_t index, unsigned) -> Cut {
    // A cancelled cut is an empty list, not an error, so it is not logged as a failure.
    if (cancel.load()) return {};
    return chunk_file(files[index]);
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto chunks = cutting.take(i);
    if (!chunks) {
      log::info(stage_paths::shown(files[i]) + " gives no chunks: " + chunks.error().text());
      continue;
    }
    for (const Chunk& chunk : *chunks) {
      index.try_emplace(to_hex(chunk.sha256), ChunkSource{files[i], chunk.offset});
    }
  }
}

void plan_chunks(UpdatePlan& plan, const std::map<std::string, std::vector<ChunkEntry>>& lists,
                 const ChunkIndex& index) {
  std::vector<FileEntry> whole;
  for (FileEntry& entry : plan.fetch) {
    const auto list = lists.find(entry.path);
    if (list == lists.end()) {
      whole.push_back(std::move(entry));
      continue;
    }
    // The entry is copied, not moved, because it may still go to `whole` below.
    AssembleItem item{.entry = entry, .chunks = {}};
    std::uint64_t packed_missing = 0;
    // A missing chunk that repeats in the file counts once towards the bytes to fetch.
    std::set<std::string_view> counted;
    for (const ChunkEntry& chunk : list->second) {
      PlannedChunk planned{.chunk = chunk, .local = std::nullopt};
      if (const auto found = index.find(chunk.sha256); found != index.end()) {
        planned.local = found->second;
      } else if (counted.insert(chunk.sha256).second) {
        packed_missing += chunk.packed;
      }
      item.chunks.push_back(std::move(planned));
    }
    // Missing chunks packed to 40, 40 (the same SHA-256) and 30 cost 70: an object of 71 is
    // assembled, one of 70 is fetched whole.
    if (packed_missing < entry.packed) {
      plan.assemble.push_back(std::move(item));
    } else {
      whole.push_back(std::move(entry));
    }
  }
  plan.fetch = std::move(whole);
  sum_up(plan);
}

}  // namespace vn_update
