// Starting the game and watching the first start of a new version.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/exit_code.h"
#include "launcher/flow_context.h"
#include "sys/process.h"
#include "update/manifest.h"

namespace vn_launcher {

struct Verdict {
  bool started = false;
  std::string reason;
};

// What one look at a watched game saw.
struct WatchLook {
  bool watch_file = false;                 // the game said it started
  std::optional<std::uint32_t> exit_code;  // ended, with this code; none while running
  bool time_over = false;                  // the watch time has passed
};

// The verdict on one look, or none to go on waiting. The watch file wins
// over everything; a game that still runs when the time is over, or that
// ended with code 0, counts as started.
[[nodiscard]] std::optional<Verdict> judge(const WatchLook& look, std::chrono::milliseconds watch_time);

// The version's game program: its folder joined with the manifest's game path.
[[nodiscard]] std::filesystem::path game_program(const std::filesystem::path& root,
                                                 std::string_view version,
                                                 const vn_update::Manifest& manifest);

// Whether a game could be started from below the root at all, as far as
// paths go: the shortest conceivable version folder and game program must
// fit what the system's process creation takes (check_start_paths). A root
// that fails this is refused before anything is put into it.
[[nodiscard]] std::expected<void, vn_sys::SysError> check_root_startable(
    const std::filesystem::path& root);

// logs/started-{version}.txt under the root, created by the game once it is up.
[[nodiscard]] std::filesystem::path watch_file(const std::filesystem::path& root,
                                               std::string_view version);

// The game command: program and working folder from the version folder,
// --game-args words then the arguments after --, and the environment the
// game expects: VARNEL_ROOT, VARNEL_LAUNCHER, VARNEL_BASE (the run's base
// address) and VARNEL_WATCH only when `watch` is given.
[[nodiscard]] vn_sys::Command game_command(const FlowContext& context, std::string_view version,
                                           const vn_update::Manifest& manifest,
                                           const std::optional<std::filesystem::path>& watch);

// Starts the version, watched when its first start must be proven (a failed
// watched start rolls back). Gives the run's exit code.
[[nodiscard]] ExitCode start_version(FlowContext& context, const std::string& version,
                                     const vn_update::Manifest& manifest, bool watched);

}  // namespace vn_launcher
