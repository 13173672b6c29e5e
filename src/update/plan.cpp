// plan_update and mark_changed: which files of a new version the installed
// versions already hold, and which must be fetched.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "update/chunks/chunk_objects.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_update {
namespace {

using stage_paths::in_folder;

// An installed version that may give files, with its files found by path
// and by content.
struct Candidate {
  fs::path folder;
  Manifest manifest;
  std::unordered_map<std::string_view, std::size_t> by_path;
  // SHA-256 to the indexes of the files with that content, in file order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_sha256;

  Candidate(fs::path folder_, Manifest manifest_)
      : folder(std::move(folder_)), manifest(std::move(manifest_)) {
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
      by_path.emplace(manifest.files[i].path, i);
      by_sha256[manifest.files[i].sha256].push_back(i);
    }
  }
  Candidate(const Candidate&) = delete;
  Candidate& operator=(const Candidate&) = delete;
};

// The version names to look in: current, previous, then the other entries of
// versions by name. Folders that are no installed version are dropped.
std::vector<std::unique_ptr<Candidate>> candidates(const fs::path& root) {
  const InstallState state = read_install_state(root);
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  if (state.current) add(*state.current);
  if (state.previous) add(*state.previous);
  if (const auto entries = stage_paths::sorted_entries(versions_dir(root))) {
    for (const auto& entry : *entries) add(entry.name);
  }

  std::vector<std::unique_ptr<Candidate>> found;
  for (const auto& name : names) {
    // Names that are no version name (".partial", ".del", strays) give none.
    auto manifest = installed_manifest(root, name);
    if (!manifest) continue;
    found.push_back(std::make_unique<Candidate>(version_dir(root, name), std::move(*manifest)));
  }
  return found;
}

// The source is there as a plain file of the right size. Its content is
// hashed only when staging, where a change would matter.
bool offers(const fs::path& source, std::uint64_t bytes) {
  const auto info = vn_sys::file_info(source);
  return info && info->kind == vn_sys::EntryKind::File && info->size == bytes;
}

std::optional<fs::path> find_source(const Candidate& candidate, const FileEntry& wanted) {
  const auto same = [&wanted](const FileEntry& file) {
    return file.sha256 == wanted.sha256 && file.bytes == wanted.bytes;
  };
  std::optional<std::size_t> tried;
  if (const auto at = candidate.by_path.find(wanted.path); at != candidate.by_path.end()) {
    const FileEntry& file = candidate.manifest.files[at->second];
    if (same(file)) {
      fs::path source = in_folder(candidate.folder, file.path);
      if (offers(source, wanted.bytes)) return source;
      tried = at->second;
    }
  }
  const auto with_content = candidate.by_sha256.find(wanted.sha256);
  if (with_content == candidate.by_sha256.end()) return std::nullopt;
  for (const std::size_t index : with_content->second) {
    const FileEntry& file = candidate.manifest.files[index];
    if (index == tried || !same(file)) continue;
    fs::path source = in_folder(candidate.folder, file.path);
    if (offers(source, wanted.bytes)) return source;
  }
  return std::nullopt;
}

void sort_by_path(std::vector<FileEntry>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
}

}  // namespace

void sum_up(UpdatePlan& plan) {
  plan.bytes_reused = 0;
  for (const auto& item : plan.reuse) plan.bytes_reused += item.entry.bytes;
  plan.packed_to_fetch = 0;
  for (const auto& entry : objects_to_fetch(plan)) plan.packed_to_fetch += entry.packed;
}

std::vector<FileEntry> objects_to_fetch(const UpdatePlan& plan) {
  std::vector<FileEntry> objects;
  std::set<std::string_view> named;
  for (const auto& entry : plan.fetch) {
    if (named.insert(entry.sha256).second) objects.push_back(entry);
  }
  for (const auto& item : plan.assemble) {
    for (const auto& planned : item.chunks) {
      if (!planned.local && named.insert(planned.chunk.sha256).second) {
        objects.push_back(chunk_object_entry(item.entry, planned.chunk));
      }
    }
  }
  return objects;
}

void fetch_whole(UpdatePlan& plan, const FileEntry& entry) {
  std::erase_if(plan.assemble, [&](const AssembleItem& item) { return item.entry.path == entry.path; });
  plan.fetch.push_back(entry);
  sort_by_path(plan.fetch);
  sum_up(plan);
}

UpdatePlan plan_update(const fs::path& root, const Manifest& manifest) {
  const auto found = candidates(root);
  UpdatePlan plan;
  for (const FileEntry& entry : manifest.files) {
    std::optional<fs::path> source;
    for (const auto& candidate : found) {
      source = find_source(*candidate, entry);
      if (source) break;
    }
    if (source) {
      plan.reuse.push_back(ReuseItem{entry, std::move(*source)});
    } else {
      plan.fetch.push_back(entry);
    }
  }
  sum_up(plan);
  return plan;
}

void mark_changed(UpdatePlan& plan, const std::vector<FileEntry>& changed) {
  std::set<std::string_view> paths;
  for (const auto& entry : changed) paths.insert(entry.path);
  std::vector<ReuseItem> kept;
  for (auto& item : plan.reuse) {
    if (paths.contains(item.entry.path)) {
      plan.fetch.push_back(std::move(item.entry));
    } else {
      kept.push_back(std::move(item));
    }
  }
  plan.reuse = std::move(kept);
  sort_by_path(plan.fetch);
  sum_up(plan);
}

}  // namespace vn_update
