/*
 * Starts the root's launcher and polls it until one of three outcomes is settled: it runs, it
 * ended by itself, or it failed. Two signs are compared on each look, the process id written in
 * launcher.ok and the exit state of the started process. While the process lives, its handle moves
 * to the caller inside the result. Doubt counts as running, so a failure is reported just for a
 * start that did not work or an exit that was seen.
 */
#include "launcher/selfupdate/start_and_watch.h"

#include <limits>
#include <optional>
#include <thread>

#include "launcher/settings.h"
#include "sys/console.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using vn_sys::path_text;

constexpr auto k_look_every = std::chrono::milliseconds(25);
// Below this a code is one of the launcher's own exit codes.
constexpr std::uint32_t k_launcher_codes = 8;

// Whether launcher.ok names this process: the new launcher got as far as its
// start-up.
bool said_it_runs(const fs::path& root, std::uint32_t pid) {
  // A file left by an earlier run holds that run's id, so the number must match; a missing or
  // unreadable file means "not yet".
  const auto text = vn_sys::read_file(root / "launcher.ok");
  if (!text) return false;
  const auto number = parse_number_setting(*text);
  return number && *number <= std::numeric_limits<std::uint32_t>::max() && *number == pid;
}

std::string shown(const std::vector<vn_sys::OsString>& args) {
  std::vector<std::string> texts;
  for (const auto& arg : args) texts.push_back(vn_sys::to_utf8_lossy(arg));
  return vn_update::quoted_list(texts);
}

}  // namespace

WatchOutcome start_and_watch(const fs::path& root, const std::vector<vn_sys::OsString>& args,
                             bool quiet, std::chrono::milliseconds limit, const vn_sys::ProcessHandOver& hand_over) {
  const fs::path program = root / "Varnel.exe";
  vn_sys::Command command;
  command.program = program;
  command.args = args;
  command.hand_over = &hand_over;
  command.output = quiet ? vn_sys::ChildOutput::Inherit : vn_sys::ChildOutput::Discard;
  command.no_window = !(quiet && vn_sys::has_console_window());
  const auto start = std::chrono::steady_clock::now();
  auto process = vn_sys::Process::start(command);
  if (!process) {
    return LauncherFailed{path_text(program) + " could not be started: " + process.error().text()};
  }
  const std::uint32_t pid = process->id();
  log::info("started " + path_text(program) + " (process " + std::to_string(pid) + ") with " +
            shown(args));

  for (;;) {
    const bool said = said_it_runs(root, pid);
    const auto state = process->try_wait();
    if (!state) {
      log::warn("the new launcher could not be looked at (" + state.error().text() +
                "): taken as running");
      return LauncherRuns{std::move(*process)};
    }
    if (*state) {
      const std::uint32_t code = **state;
      // The file is read once more, as the process may have written it and ended after the look
      // above. Code 3 counts as ended even without a word; code 8 without one is a failure.
      if (code < k_launcher_codes || said_it_runs(root, pid)) return LauncherEnded{code};
      return LauncherFailed{path_text(program) + " ended with code " + std::to_string(code) +
                            " before it said it runs"};
    }
    // Comes after the exit check, so a launcher that announced itself and then ended is reported
    // with its code.
    if (said) return LauncherRuns{std::move(*process)};
    // Tested after a look, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() - start >= limit) {
      log::warn(path_text(program) + " still runs after " + std::to_string(limit.count()) +
                " ms without a word: taken as running");
      return LauncherRuns{std::move(*process)};
    }
    std::this_thread::sleep_for(k_look_every);
  }
}

}  // namespace vn_launcher
