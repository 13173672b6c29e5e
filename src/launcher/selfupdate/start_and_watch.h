// Starting the root's Varnel.exe after a swap and watching that it comes up:
// a launcher announces itself in launcher.ok at start, so the one that
// started it can tell a working new launcher from one that dies at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "sys/os_string.h"
#include "sys/process.h"

namespace vn_launcher {

// It said it runs, or kept running without a word for the whole limit.
struct LauncherRuns {
  vn_sys::Process process;
};
// It ended, having said it runs or with one of the launcher's exit codes.
struct LauncherEnded {
  std::uint32_t code = 0;
};
// It could not be started, or ended with another code before it said it
// runs (a crash; on POSIX a signal, which never shows as a code below 8).
struct LauncherFailed {
  std::string text;
};
using WatchOutcome = std::variant<LauncherRuns, LauncherEnded, LauncherFailed>;

// Starts the root's Varnel.exe with `args` (working folder and environment
// inherited; its output inherited in quiet mode, else discarded; without a
// console window of its own unless quiet mode has one to share), then
// looks every 25 ms at launcher.ok and at whether it ended, for at most
// `limit`. `hand_over` goes to it as well (its value is among `args`).
[[nodiscard]] WatchOutcome start_and_watch(const std::filesystem::path& root,
                                           const std::vector<vn_sys::OsString>& args, bool quiet,
                                           std::chrono::milliseconds limit,
                                           const vn_sys::ProcessHandOver& hand_over);

}  // namespace vn_launcher
