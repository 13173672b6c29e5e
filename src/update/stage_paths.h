// Paths as the staging code uses them: manifest paths ("/" between folders)
// made into paths of the system, and full paths shown in messages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/file.h"

namespace vn_update::stage_paths {

namespace fs = std::filesystem;

// A UTF-8 name in the system's form (a narrow text would go through the ANSI
// code page on Windows).
[[nodiscard]] fs::path os_name(std::string_view name);

// The file at a manifest path inside `folder`, each "/" part a folder.
[[nodiscard]] fs::path in_folder(const fs::path& folder, std::string_view manifest_path);

// The full path in the system's form, for messages.
[[nodiscard]] std::string shown(const fs::path& path);

// A folder's entries with their UTF-8 names, sorted by name byte by byte;
// names that are no valid Unicode sort by their lossy form. Nothing when the
// folder cannot be listed.
struct NamedEntry {
  std::string name;
  vn_sys::DirEntry entry;
};
[[nodiscard]] std::optional<std::vector<NamedEntry>> sorted_entries(const fs::path& folder);

}  // namespace vn_update::stage_paths
