// The uninstall, second half: the temporary copy that the asking launcher
// started removes the install folder once that launcher has ended
// (uninstall.h). It proves with the update lock that no update runs, moves
// the folder away under a new name before it deletes anything, so that a
// file still in use leaves the folder whole, then removes the shortcuts and
// the Apps & features entry that belong to it (window mode only) and
// deletes the moved folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/ui.h"

namespace vn_launcher {

// Where `folder` goes before it is deleted: "{name}.removing-{pid}" beside
// it. Nothing when the folder has no last part to name it by.
[[nodiscard]] std::optional<std::filesystem::path> removing_path(const std::filesystem::path& folder,
                                                                 std::uint32_t pid);

// --remove-folder DIR [--after-pid PID]: exit 0 when the folder is gone; 1
// when it is no install folder; 5 when the asking launcher does not end
// within 30 s, an update holds the lock, or a file of the folder is in use;
// 7 when the lock file cannot be made or the moved folder cannot be
// deleted within 5 s (it then stays under its ".removing-" name).
[[nodiscard]] ExitCode remove_folder(const CommandLine& command_line, UserInterface& ui,
                                     const std::atomic<bool>& cancel);

}  // namespace vn_launcher
