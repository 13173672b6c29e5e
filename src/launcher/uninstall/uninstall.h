// The uninstall, first half: the launcher that was asked to remove Varnel
// checks the folder, asks, copies itself into the temporary folder and
// starts the copy with --remove-folder, then ends so that the copy can
// remove the folder with this launcher in it (remove_folder.h). In window
// mode it ends at once; in quiet mode it ends with the copy's result, so
// that a script learns whether the removal worked.
//
// Neither half opens the log: what they have to say goes to the user
// interface only.
#pragma once

#include <cstdint>
#include <filesystem>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/settings.h"
#include "launcher/ui.h"
#include "launcher/uninstall/removal_report.h"
#include "sys/process.h"

namespace vn_launcher {

// How the copy is started: --remove-folder ROOT --after-pid PID, with
// --after-handle H when `asker` hands a handle on this launcher over (the
// copy then waits for this very process), and in quiet mode --quiet
// --asker-waits, in the temporary folder, with input from nothing and its
// output inherited in quiet mode (so it prints to the same console) and
// discarded otherwise. `asker` must live until the copy is started.
[[nodiscard]] vn_sys::Command removal_command(const std::filesystem::path& copy,
                                              const std::filesystem::path& root,
                                              std::uint32_t asking_pid, bool quiet,
                                              const std::filesystem::path& temp_folder,
                                              const vn_sys::ProcessHandOver& asker);

// --uninstall: exit 0 once the copy runs (quiet mode: the copy's exit
// code); 1 when there is nothing that may
// be removed (a quiet run removes only a folder given with --root); 6 when
// the person answered No; 7 when the copy cannot be made or started.
[[nodiscard]] ExitCode uninstall(const CommandLine& command_line, const Environment& environment,
                                 UserInterface& ui);

}  // namespace vn_launcher
