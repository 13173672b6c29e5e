// The launcher's command line: one record, its checks and their messages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/plate/plate_state.h"
#include "sys/os_string.h"

namespace vn_launcher {

using vn_sys::OsArgs;
using vn_sys::OsString;

struct CommandLine {
  bool update = false;
  bool quiet = false;
  bool no_start = false;
  bool no_shortcuts = false;
  bool rollback = false;
  bool repair = false;  // --repair: prove the current version's files and put back the wrong ones
  bool uninstall = false;
  bool show_version = false;
  bool show_help = false;  // --help: the usage text on standard output, exit 0
  bool relaunched = false;
  bool asker_waits = false;  // --remove-folder: the launcher of --after-pid waits for this run's result
  std::optional<OsString> root;
  std::optional<std::string> base;
  std::optional<std::string> expect;
  std::optional<std::uint32_t> after_pid;
  // --after-handle: a handle on the --after-pid process that the launcher
  // which started this one handed over (Windows reuses ids quickly).
  std::optional<std::uint32_t> after_handle;
  std::vector<std::string> game_args;
  std::vector<OsString> passthrough;
  std::optional<OsString> plate_shot;
  std::optional<PlateState> plate_state;
  std::optional<float> plate_scale;
  std::optional<OsString> remove_folder;
  OsArgs all_args;  // exactly as received, for relaunching with the same arguments
};

// The arguments without the program name. The error is the text shown after
// "Varnel.exe: ".
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(const OsArgs& args);

// `args` (accepted by parse_command_line) without each `option` and its
// value; the values of other options, and everything after "--", stay as
// they are even when they read like the option.
[[nodiscard]] OsArgs without_option(const OsArgs& args, std::string_view option);

// Splits a text into words by the rules of the Microsoft C run-time.
[[nodiscard]] std::vector<std::string> split_game_args(std::string_view text);

// The exact argument --quiet stands before the first "--". Looked at before
// parsing, so a quiet run never shows a box, not even for a bad command line.
[[nodiscard]] bool quiet_requested(const OsArgs& args);

// `args` with --quiet in front, unless they begin with it: the console
// twin's command line. Kept in the arguments, so that a launcher it starts
// (a relaunch after self-update) runs quiet as well.
[[nodiscard]] OsArgs with_quiet(const OsArgs& args);

}  // namespace vn_launcher
