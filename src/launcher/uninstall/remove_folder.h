// The uninstall, second half: the temporary copy that the asking launcher
// started removes the install from its folder (uninstall.h). It proves with
// the update lock that no update runs, moves everything the launcher made
// there (own_names.h) into "removing-{pid}" inside the folder before it
// deletes anything, so that a file still in use leaves the install whole,
// then removes the shortcuts and the Apps & features entry that belong to
// it (window mode only) and deletes what it moved. The folder itself goes
// when nothing else is left in it: a person's files stay where they are.
#pragma once

#include <atomic>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/ui.h"

namespace vn_launcher {

// --remove-folder DIR [--after-pid PID [--after-handle H] [--asker-waits]]:
// exit 0 when the install is gone
// (with the folder, or with other files left in it); 1 when it is no
// install folder; 5 when the asking launcher does not end within 30 s, an
// update holds the lock, or a file of the install is in use; 7 when the
// lock file cannot be made or what was moved cannot be deleted within 5 s
// (it then stays in "removing-{pid}"). With --asker-waits the asking
// launcher waits for the result instead of ending first.
[[nodiscard]] ExitCode remove_folder(const CommandLine& command_line, UserInterface& ui,
                                     const std::atomic<bool>& cancel);

}  // namespace vn_launcher
