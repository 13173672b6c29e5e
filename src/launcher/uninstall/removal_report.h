// The uninstall's copy in the temporary folder and what it leaves there:
// "Varnel-remove-{pid}.exe", {pid} being the asking launcher's process id,
// and, in quiet mode, "Varnel-remove-{pid}.exit", the exit code that the
// copy hands to the asking launcher before that launcher has ended (its own
// program may lie in the folder being removed, which then cannot go before
// it ends).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "launcher/exit_code.h"

namespace vn_launcher {

// The copy: Varnel-remove-{pid}.exe in the temporary folder, `asking_pid`
// being the asking launcher's process id.
[[nodiscard]] std::filesystem::path removal_copy_path(const std::filesystem::path& temp_folder,
                                                      std::uint32_t asking_pid);

// Writes the exit code for the asking launcher `asking_pid`; a failure
// leaves it to find the copy's own exit code.
void write_removal_report(std::uint32_t asking_pid, ExitCode code);

// The exit code the copy handed over, once it is there whole.
[[nodiscard]] std::optional<ExitCode> read_removal_report(const std::filesystem::path& temp_folder,
                                                          std::uint32_t asking_pid);

// The copy's last step: removes its own program file, where the system
// lets a running program do so (Windows marks it for deletion at the next
// restart when the rights allow it), and the report it wrote.
void remove_removal_copy(const std::filesystem::path& exe_path, std::uint32_t asking_pid);

// Removes the copies and reports that earlier uninstalls left in the
// temporary folder, but for those whose asking launcher still runs (its copy
// may be at work).
void remove_leftover_removal_copies();

}  // namespace vn_launcher
