// Which folders are the launcher's: an install folder, recognised by the
// install.json the launcher wrote there, never the root of a drive or share;
// and which folders it may install into.
#pragma once

#include <filesystem>

namespace vn_launcher {

// False for the root of a drive or share (and the empty path): a folder
// without a parent. "C:\", "\\server\share\" and "/" have none; a relative
// path's parent is the current folder.
[[nodiscard]] bool has_parent_folder(const std::filesystem::path& folder);

// The folder a person named as an install folder, absolute, and the folder
// itself wherever a link that names it leads: what an uninstall removes is
// the install, never the link a person made to reach it.
[[nodiscard]] std::filesystem::path install_folder_named(const std::filesystem::path& given);

// A folder with a parent that holds a folder versions (not a link to one)
// and an install.json that the launcher wrote (is_own_state_text).
[[nodiscard]] bool is_install_folder(const std::filesystem::path& folder);

// Whether the launcher may install into `folder`: it does not exist, it is
// an install folder, or everything in it is what the launcher makes there
// (own_names.h), which an empty folder and a first install that stopped
// before it wrote install.json both are. A folder holding anything else is
// a person's: the launcher would put its versions, downloads and logs among
// their files and later empty them.
[[nodiscard]] bool is_fit_root(const std::filesystem::path& folder);

}  // namespace vn_launcher
