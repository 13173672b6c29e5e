// Varnel's shortcuts: Varnel.lnk in the user's Start menu programs folder
// and on the Desktop, both starting the root's Varnel.exe.
#pragma once

#include <filesystem>

#include "sys/shortcut.h"

namespace vn_launcher {

// What Varnel's links hold for the install folder `root`: its Varnel.exe
// as target and icon, the root as working folder, "Varnel" as description.
[[nodiscard]] vn_sys::ShortcutDescription varnel_shortcut(const std::filesystem::path& root);

// Makes the Start menu shortcut unless it was made before and is still
// there, and the Desktop shortcut only when none was made before (one the
// person deleted stays deleted). Each link is logged. False when the two
// folders are unknown, and then nothing is made.
[[nodiscard]] bool make_shortcuts(const std::filesystem::path& root, bool made_before);

// Deletes the Varnel.lnk in `folders` (Start menu first) that start
// `install_folder`'s Varnel.exe; a link that starts another launcher is
// logged and left, one that cannot be read is skipped. How many were deleted.
[[nodiscard]] int remove_shortcuts_of(const vn_sys::ShortcutFolders& folders,
                                      const std::filesystem::path& install_folder);

}  // namespace vn_launcher
