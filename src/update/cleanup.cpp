// clean_up: after an update, only the current and the previous version stay
// in versions, and downloads keeps only objects that a later try may still
// want.
#include <set>

#include "update/log.h"
#include "update/own_names.h"
#include "update/stage.h"
#include "update/stage_paths.h"
#include "update/store.h"

namespace vn_update {
namespace {

using stage_paths::shown;

class Cleaner {
 public:
  explicit Cleaner(CleanUpReport& report) : report_(report) {}

  void remove(const fs::path& path, const vn_sys::DirEntry& entry, bool version_folder) {
    std::expected<void, Error> removed;
    if (entry.info.kind == vn_sys::EntryKind::Folder) {
      if (version_folder) {
        removed = remove_version_dir(path);
      } else if (auto gone = vn_sys::remove_tree(path); !gone) {
        removed = std::unexpected(Error(gone.error().text()));
      }
    } else if (auto gone = vn_sys::remove_file(path); !gone) {
      // Files and links alike: a link goes, never what it points to.
      removed = std::unexpected(Error(gone.error().text()));
    }
    if (removed) {
      report_.removed.push_back(path);
      return;
    }
    log::warn(shown(path) + " is left for next time: " + removed.error().text());
    report_.left.push_back(LeftEntry{path, std::move(removed.error())});
  }

 private:
  CleanUpReport& report_;
};

}  // namespace

CleanUpReport clean_up(const fs::path& root) {
  CleanUpReport report;
  Cleaner cleaner(report);
  const InstallState state = read_install_state(root);
  std::set<std::string> keep;
  if (state.current) keep.insert(*state.current);
  if (state.previous) keep.insert(*state.previous);

  const fs::path versions = versions_dir(root);
  // Clean-up follows a version made current. Without one, install.json did
  // not read (held by another program, say): keeping nothing would remove
  // the version just installed.
  if (!state.current) {
    log::warn("no version is current: " + stage_paths::shown(versions) + " is left as it is");
  } else if (const auto entries = stage_paths::sorted_entries(versions)) {
    for (const auto& [name, entry] : *entries) {
      // Compared as the system spelled it: a name that is no valid Unicode
      // is kept by no key.
      const auto exact = vn_sys::to_utf8(entry.name);
      if (exact && keep.contains(*exact)) continue;
      if (!is_own_version_entry(versions, entry)) {
        log_not_ours(versions / entry.name);
        continue;
      }
      cleaner.remove(versions / entry.name, entry, true);
    }
  }

  // The objects of files a kept version holds are not needed any more.
  std::set<std::string> held;
  for (const auto& name : keep) {
    if (const auto manifest = installed_manifest(root, name)) {
      for (const auto& file : manifest->files) held.insert(file.sha256);
      for (const auto& page : manifest->pages) held.insert(page.sha256);
    }
  }

  const fs::path downloads = downloads_dir(root);
  const auto now = std::chrono::system_clock::now();
  if (const auto entries = stage_paths::sorted_entries(downloads)) {
    for (const auto& [name, entry] : *entries) {
      // What is not the launcher's is left, and named once, when the
      // update run empties downloads.
      if (!is_own_download(entry)) continue;
      const auto sha256 = object_sha256(name);
      if (!held.contains(*sha256)) {
        // Kept for a later try at the same update; an entry written in the
        // future (a clock set back) stays too.
        if (now - entry.info.last_write <= k_object_keep_time) continue;
      }
      cleaner.remove(downloads / entry.name, entry, false);
    }
  }
  return report;
}

}  // namespace vn_update
