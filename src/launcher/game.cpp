/*
 * Builds the command that runs one version's game, starts it and, when asked, watches whether that
 * start succeeds. start_version drives the rest: game_command fills in program, arguments and
 * environment, check_start_paths turns down paths that are too long, and watch polls the process
 * and the watch file, handing each look to judge. A watched start asks for the update lock first
 * and ends in either confirm_start or a rollback; an unwatched one has neither verdict nor
 * rollback.
 */
#include "launcher/game.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "launcher/flow/lock_steps.h"
#include "launcher/messages.h"
#include "launcher/flow/rollback.h"
#include "sys/console.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using namespace std::chrono_literals;
using vn_sys::path_text;

constexpr auto k_poll = 25ms;

// Joins the game path part by part, so that its "/" become the system's own separators. For
// "bin/g.exe" the first turn adds "bin", start becomes 4, and the second finds no slash and adds
// the remainder, since substr cuts an overlong count to what is left.
std::filesystem::path program_in(const std::filesystem::path& folder, std::string_view game) {
  std::filesystem::path program = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = game.find('/', start);
    program /= vn_sys::from_utf8(game.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return program;
}

// Codes with the top bit set read better in hex: 0xC0000005 stays "0xC0000005", while 3 becomes
// "3". Either form needs at most 10 characters and the closing zero, so 16 are enough.
std::string code_text(std::uint32_t code) {
  char text[16];
  if (code & 0x80000000u) {
    std::snprintf(text, sizeof text, "0x%08X", code);
  } else {
    std::snprintf(text, sizeof text, "%u", code);
  }
  return text;
}

// In quiet mode the launcher stays until the game ends, so that a script
// sees one command; in window mode it leaves the game running.
void wait_for_game_end(const FlowContext& context, vn_sys::Process& game) {
  if (!context.command_line.quiet) return;
  // The game's own exit code is only logged: start_version returns Done whatever it was.
  const auto ended = game.wait();
  if (ended) {
    log::info("the game ended: exit code: " + code_text(*ended));
  } else {
    log::warn("the game could not be waited for: " + ended.error().text());
  }
}

// Removes a watch file an earlier run left, so it cannot vouch for this one.
void clear_watch_file(const std::filesystem::path& file) {
  auto cleared = vn_sys::create_folders(file.parent_path());
  if (cleared) {
    cleared = vn_sys::remove_file(file);
    // No file to remove is as good as a removed one.
    if (!cleared && cleared.error().is_not_found()) cleared = {};
  }
  if (!cleared) {
    log::warn(path_text(file) + " could not be cleared: " + cleared.error().text());
  }
}

// Looks at the game every k_poll until judge gives a verdict. Once the watch time has passed every
// look leads to one, so the loop ends even for a game that neither ends nor writes its file.
Verdict watch(vn_sys::Process& game, const std::filesystem::path& file,
              std::chrono::milliseconds watch_time) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    WatchLook look;
    // The process must be looked at before the watch file. The other way round, a game that writes
    // the file and ends between the two looks would be seen as ended without it, and a nonzero
    // code would then count as a failed start.
    if (auto state = game.try_wait()) {
      look.exit_code = *state;
    } else {
      log::warn("the game could not be looked at (" + state.error().text() + "): taken as running");
    }
    const auto info = vn_sys::file_info(file);
    look.watch_file = info && info->kind == vn_sys::EntryKind::File;
    look.time_over = std::chrono::steady_clock::now() - start >= watch_time;
    if (auto verdict = judge(look, watch_time)) return *verdict;
    std::this_thread::sleep_for(k_poll);
  }
}

}  // namespace

// time_over matters only while no exit code is known: a game that ended with code 3 has failed
// even when the watch time is over too.
std::optional<Verdict> judge(const WatchLook& look, std::chrono::milliseconds watch_time) {
  if (look.watch_file) return Verdict{true, "the game said it started"};
  if (!look.exit_code) {
    if (!look.time_over) return std::nullopt;
    return Verdict{true, "the game still runs after " + std::to_string(watch_time.count()) + " ms"};
  }
  if (*look.exit_code != 0) {
    // Shown signed here, so 0xC0000005 reads -1073741819.
    return Verdict{false, "the game ended with code " +
                              std::to_string(static_cast<std::int32_t>(*look.exit_code)) +
                              " before it said it started"};
  }
  return Verdict{true, "the game ended with code 0"};
}

std::filesystem::path game_program(const std::filesystem::path& root, std::string_view version,
                                   const vn_update::Manifest& manifest) {
  return program_in(vn_update::version_dir(root, version), manifest.game);
}

// Passing is necessary but not sufficient: a real version has longer names, so start_version
// checks its actual command again.
std::expected<void, vn_sys::SysError> check_root_startable(const std::filesystem::path& root) {
  // A one-character label and game name: no real version is shorter.
  const std::filesystem::path folder = vn_update::version_dir(root, "0-a");
  vn_sys::Command shortest;
  shortest.program = folder / "g";
  shortest.working_folder = folder;
  return vn_sys::check_start_paths(shortest);
}

// The version is part of the name, so a file left by another version is not taken for this one's.
std::filesystem::path watch_file(const std::filesystem::path& root, std::string_view version) {
  return vn_update::logs_dir(root) / vn_sys::from_utf8("started-" + std::string(version) + ".txt");
}

vn_sys::Command game_command(const FlowContext& context, std::string_view version,
                             const vn_update::Manifest& manifest,
                             const std::optional<std::filesystem::path>& watch) {
  const std::filesystem::path& root = context.root.path;
  const std::filesystem::path folder = vn_update::version_dir(root, version);
  vn_sys::Command command;
  command.program = program_in(folder, manifest.game);
  command.working_folder = folder;
  for (const auto& word : context.command_line.game_args) command.arg(word);
  for (const auto& arg : context.command_line.passthrough) command.os_arg(arg);
  // The launcher may itself have been started by a watched game and carry its VARNEL_WATCH.
  // Without this removal an unwatched game would inherit that path.
  command.remove_env("VARNEL_WATCH");
  command.set_env("VARNEL_LAUNCHER", (root / "Varnel.exe").native());
  command.set_env("VARNEL_ROOT", root.native());
  // The address this run used, so that the game looks for a newer version
  // where the launcher will fetch it.
  command.set_env("VARNEL_BASE", vn_sys::from_utf8(context.base));
  if (watch) command.set_env("VARNEL_WATCH", watch->native());
  const bool quiet = context.command_line.quiet;
  command.output = quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard;
  // Only a quiet run that has a console window itself leaves this off; window mode, and quiet
  // without a console window, both set it.
  command.no_window = !(quiet && vn_sys::has_console_window());
  return command;
}

ExitCode start_version(FlowContext& context, const std::string& version,
                       const vn_update::Manifest& manifest, bool watched) {
  context.ui.progress(PlateView{std::nullopt, version, 0, 0, PlateState::Starting});
  // Declared out here so that a lock taken below outlives the block and covers the whole watch.
  // Both stay empty for an unwatched start, and then game_command sets no VARNEL_WATCH.
  std::optional<vn_update::UpdateLock> lock;
  std::optional<std::filesystem::path> file;
  if (watched) {
    lock = take_lock_waiting(context);
    file = watch_file(context.root.path, version);
    clear_watch_file(*file);
  }

  const vn_sys::Command command = game_command(context, version, manifest, file);
  // Paths too long to start from are the install folder's fault, not the
  // game's: no rollback for them, and the pending check stays.
  if (auto room = vn_sys::check_start_paths(command); !room) {
    log::error(path_text(command.program) + " cannot be started from " +
               path_text(context.root.path) + ": " + room.error().text());
    context.ui.tell(messages::path_too_long(context.root.path));
    return ExitCode::NotWritable;
  }
  // This lossy copy is for the log line only; the command keeps the arguments in their native
  // form.
  std::vector<std::string> args;
  for (const auto& arg : command.args) args.push_back(vn_sys::to_utf8_lossy(arg));
  const auto watch_for = watch_time(context.environment);
  log::info("starting " + path_text(command.program) + " in " + path_text(*command.working_folder) +
            " with " + vn_update::quoted_list(args) +
            (watched ? ", watched for " + std::to_string(watch_for.count()) + " ms through " +
                           path_text(*file)
                     : ""));

  auto game = vn_sys::Process::start(command);
  if (!watched) {
    if (!game) {
      log::error(path_text(command.program) + " could not be started: " + game.error().text());
      context.ui.tell(messages::did_not_start(version, vn_update::logs_dir(context.root.path) / "Varnel.log"));
      return ExitCode::FilesNotRight;
    }
    wait_for_game_end(context, *game);
    return ExitCode::Done;
  }

  // A process that could not be created becomes a failed verdict as well, so both kinds of failure
  // go through the same rollback.
  const Verdict verdict =
      game ? watch(*game, *file, watch_for)
           : Verdict{false, path_text(command.program) + " could not be started: " + game.error().text()};
  if (!verdict.started) {
    log::error(version + " did not start: " + verdict.reason);
    return rollback_after_failed_start(context, version, lock);
  }
  log::info(version + " started well: " + verdict.reason);
  // A failed confirmation is only logged, as the game is already up and the run still counts as
  // done.
  if (auto confirmed = vn_update::confirm_start(context.root.path); !confirmed) {
    log::error(confirmed.error().text());
  }
  // Released before the wait, which in quiet mode lasts as long as the game does; other launchers
  // would be kept from the lock all that time.
  lock.reset();
  wait_for_game_end(context, *game);
  return ExitCode::Done;
}

}  // namespace vn_launcher
