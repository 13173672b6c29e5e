// The launcher's own copy in the install folder: Varnel.exe, the file of the
// launcher it replaced (Varnel.exe.old), and launcher.ok, in which every run
// announces itself so that a launcher that started it knows it came up.
#pragma once

#include <filesystem>

namespace vn_launcher {

// Writes "{pid}\n" of this process to launcher.ok in the root; a failure is
// logged and the run goes on.
void write_launcher_ok(const std::filesystem::path& root);

// Deletes Varnel.exe.old, left by the launcher's last replacement, when it
// is there, and the copies "Varnel.exe.new-{pid}" of launchers that ended
// while copying themselves in; a file still in use stays for a later run.
void remove_replaced_launcher(const std::filesystem::path& root);

}  // namespace vn_launcher
