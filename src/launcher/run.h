// One run of the launcher once the command line is accepted: the install
// folder, the log, install.json, the base address, then exactly one flow.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/settings.h"
#include "launcher/ui.h"

namespace vn_launcher {

// In window mode this runs on the flow thread. `maker_key` is the public
// key built into the program (PEM; empty: none). `start` is the instant the
// process started; log lines count their seconds from it.
[[nodiscard]] ExitCode run(const CommandLine& command_line, const Environment& environment,
                           std::string_view maker_key, UserInterface& ui, std::atomic<bool>& cancel,
                           std::chrono::steady_clock::time_point start);

}  // namespace vn_launcher
