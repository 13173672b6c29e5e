/*
 * Turns manifest paths into system paths part by part, and gives full paths and folder listings as
 * the UTF-8 text that messages and sorting use.
 */
#include "update/stage_paths.h"

#include <algorithm>

#include "sys/os_string.h"

namespace vn_update::stage_paths {

fs::path os_name(std::string_view name) { return fs::path(vn_sys::from_utf8(name)); }

fs::path in_folder(const fs::path& folder, std::string_view manifest_path) {
  fs::path path = folder;
  // "deep/er/b.txt" appends deep, then er, then b.txt; the last pass finds no slash, so substr
  // takes all that is left.
  for (;;) {
    const auto slash = manifest_path.find('/');
    path /= os_name(manifest_path.substr(0, slash));
    if (slash == std::string_view::npos) return path;
    manifest_path.remove_prefix(slash + 1);
  }
}

std::string shown(const fs::path& path) {
  const auto full = vn_sys::full_path(path);
  return vn_sys::path_text(full ? *full : path);
}

std::optional<std::vector<NamedEntry>> sorted_entries(const fs::path& folder) {
  auto listed = vn_sys::list_folder(folder);
  if (!listed) return std::nullopt;
  std::vector<NamedEntry> entries;
  entries.reserve(listed->size());
  for (auto& entry : *listed) {
    std::string name = vn_sys::to_utf8_lossy(entry.name);
    entries.push_back(NamedEntry{std::move(name), std::move(entry)});
  }
  std::sort(entries.begin(), entries.end(), [](const NamedEntry& a, const NamedEntry& b) {
    // Different system names can share one lossy text; comparing the system names then keeps the
    // order independent of the listing.
    return a.name != b.name ? a.name < b.name : a.entry.name < b.entry.name;
  });
  return entries;
}

}  // namespace vn_update::stage_paths
