// The launcher's main sequence, from the process arguments to the exit code.
#pragma once

#include <string_view>

#include "launcher/settings.h"
#include "sys/os_string.h"

namespace vn_launcher {

// Takes the arguments without the program name, the maker's public key
// built into the program (PEM; empty: none) and which of the launcher's two
// programs runs (the console twin runs as --quiet does); returns the exit
// status.
[[nodiscard]] int main(const vn_sys::OsArgs& args, std::string_view maker_key,
                       LauncherProgram program = LauncherProgram::Window);

}  // namespace vn_launcher
