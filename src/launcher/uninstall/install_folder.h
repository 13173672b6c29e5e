// What the uninstall may remove: a folder that is recognisably an install
// folder by what it holds, and never the root of a drive or share.
#pragma once

#include <filesystem>

namespace vn_launcher {

// False for the root of a drive or share (and the empty path): a folder
// without a parent. "C:\", "\\server\share\" and "/" have none; a relative
// path's parent is the current folder.
[[nodiscard]] bool has_parent_folder(const std::filesystem::path& folder);

// A folder with a parent that holds a regular file install.json and a
// folder versions (not a link to one).
[[nodiscard]] bool is_install_folder(const std::filesystem::path& folder);

}  // namespace vn_launcher
