// Settings taken from the environment and from where the launcher stands on
// disk: the install folder (the root), the website's base address, the two
// timing settings, whether shortcuts are made, and the arguments a newer
// copy of the launcher is started with. Read once at start; read-only after.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line.h"
#include "sys/os_string.h"

namespace vn_launcher {

// Which of the two programs built from the launcher's sources runs: Varnel.exe
// (the Windows GUI subsystem: window mode unless --quiet), or its console
// twin Varnel.com beside it (the console subsystem, so that cmd and PowerShell
// wait for it and see its exit code: it always runs as --quiet does).
enum class LauncherProgram { Window, Console };

struct Environment {
  std::filesystem::path exe_path;             // "Varnel.exe" when the system cannot say
  // For the console twin: the Varnel.exe beside it, which stands for it
  // wherever the launcher's own program is meant. The install folder gets
  // that one (a shortcut to a console program would open a console window),
  // and self-update compares that one with the website's launcher file.
  std::optional<std::filesystem::path> window_launcher;
  std::optional<OsString> root_env;           // VARNEL_ROOT, not empty
  std::optional<std::string> base_env;        // VARNEL_BASE, not empty, valid Unicode
  std::optional<OsString> local_app_data;     // LOCALAPPDATA, not empty
  std::optional<std::uint64_t> watch_ms;      // VARNEL_WATCH_MS, when it is a number
  std::optional<std::uint64_t> retry_ms;      // VARNEL_RETRY_MS, when it is a number
  std::optional<std::uint64_t> connections;   // VARNEL_CONNECTIONS, when it is a number

  // The launcher program that goes into the install folder: the running
  // one, or for the console twin the Varnel.exe beside it.
  [[nodiscard]] const std::filesystem::path& launcher_file() const {
    return window_launcher ? *window_launcher : exe_path;
  }
};

// Reads the process's environment and executable path; never fails.
[[nodiscard]] Environment read_environment(LauncherProgram program = LauncherProgram::Window);

// The window launcher beside the console twin `exe_path`: the same name with
// ".exe" (Varnel.com -> Varnel.exe).
[[nodiscard]] std::filesystem::path window_launcher_beside(const std::filesystem::path& exe_path);

// A number setting: white space around it is dropped, then an unsigned
// 64-bit decimal number with an optional "+". Anything else is nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_number_setting(std::string_view text);

enum class RootSource { Given, Env, Portable, Default };

// The name the log shows: "Given", "Env", "Portable", "Default".
[[nodiscard]] std::string_view root_source_name(RootSource source);

struct Root {
  std::filesystem::path path;
  RootSource source = RootSource::Default;
};

// --root, VARNEL_ROOT, a portable.txt file beside the executable, or
// %LOCALAPPDATA%\Varnel, first match wins. The error is the text shown after
// "Varnel.exe: ".
[[nodiscard]] std::expected<Root, std::string> resolve_root(const CommandLine& command_line,
                                                            const Environment& environment);

// --base, VARNEL_BASE, install.json's base (`recorded`), else the built-in
// default. Ends with "/". The error is the text shown after "Varnel.exe: ".
[[nodiscard]] std::expected<std::string, std::string> resolve_base(
    const CommandLine& command_line, const Environment& environment,
    const std::optional<std::string>& recorded);

// How long the first start of a new version is watched.
[[nodiscard]] std::chrono::milliseconds watch_time(const Environment& environment);

// New shortcuts and a new Apps & features entry only for the default root,
// and neither with --no-shortcuts nor in quiet mode.
[[nodiscard]] bool shortcuts_allowed(const CommandLine& command_line, RootSource source);

// The arguments for a newer copy of the launcher: the same ones, marked
// --relaunched, and in portable mode pinned to this root (the copy does not
// stand beside portable.txt). An --after-handle of this run names a handle
// of this process only: it goes, and `after_handle` (the value of the handle
// handed to the copy) comes in its place.
[[nodiscard]] std::vector<OsString> relaunch_arguments(const CommandLine& command_line,
                                                       const std::filesystem::path& root,
                                                       RootSource source,
                                                       std::optional<std::uint32_t> after_handle = std::nullopt);

}  // namespace vn_launcher
