// Varnel's shortcuts: Varnel.lnk in the user's Start menu programs folder
// and on the Desktop, both starting the root's Varnel.exe.
#pragma once

#include <filesystem>

namespace vn_launcher {

// Makes the Start menu shortcut unless it was made before and is still
// there, and the Desktop shortcut only when none was made before (one the
// person deleted stays deleted). Each link is logged. False when the two
// folders are unknown, and then nothing is made.
[[nodiscard]] bool make_shortcuts(const std::filesystem::path& root, bool made_before);

}  // namespace vn_launcher
