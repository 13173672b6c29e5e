/*
 * Goes back to the previous version along two paths: after a failed start, under a lock the caller
 * hands in, and on request, under a lock taken here. Both first check that there is something to
 * go back to, then let the store switch versions, and turn the result into a log line, a message
 * and an exit code. After a failed start, each way out has released the caller's lock, and the
 * previous version is started only after that.
 */
#include "launcher/flow/rollback.h"

#include "launcher/game.h"
#include "launcher/flow/lock_steps.h"
#include "launcher/messages.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using vn_update::InstallState;

// A recorded name is not enough: the manifest of that version must still read from the install
// folder, or the switch would lead to a version that cannot be started.
bool can_roll_back(const std::filesystem::path& root, const InstallState& state) {
  return state.previous && vn_update::installed_manifest(root, *state.previous).has_value();
}

// Keeps the game's log of the failed start beside the next one; gives the
// log to point the user to.
std::filesystem::path keep_game_log(const std::filesystem::path& root, const std::string& failed) {
  // For a failed 1.0.2-b the copy is Varnel-1.0.2-b.log. A failed copy does not stop the rollback;
  // the person is then pointed to the launcher's own log.
  const auto logs = vn_update::logs_dir(root);
  const auto copy = logs / vn_sys::from_utf8("Varnel-" + failed + ".log");
  if (vn_sys::copy_file(logs / "Varnel.log", copy)) return copy;
  return logs / "launcher.log";
}

}  // namespace

ExitCode rollback_after_failed_start(FlowContext& context, const std::string& failed,
                                     std::optional<vn_update::UpdateLock>& lock) {
  const std::filesystem::path& root = context.root.path;
  if (!can_roll_back(root, vn_update::read_install_state(root))) {
    log::error("no version before " + failed + " to go back to");
    context.ui.tell(messages::did_not_start(failed, vn_update::logs_dir(root) / "Varnel.log"));
    lock.reset();
    return ExitCode::FilesNotRight;
  }
  const auto current = vn_update::roll_back(root, /*after_failed_start=*/true);
  if (!current) {
    log::error("the rollback failed: " + current.error().text());
    context.ui.tell(messages::cannot_write(root, current.error().text()));
    lock.reset();
    return ExitCode::NotWritable;
  }
  // The switch is done, so the lock is given up before the message and the start, neither of which
  // needs it.
  lock.reset();
  log::info("rolled back: " + *current + " is current again");
  context.ui.progress(PlateView{std::nullopt, *current, 0, 0, PlateState::RolledBack});
  // Has to come before start_version below, while Varnel.log is still the one of the failed start.
  const auto game_log = keep_game_log(root, failed);
  context.ui.tell(messages::rolled_back(failed, *current, game_log));
  if (!context.command_line.quiet) {
    // The result of this start is dropped and a manifest that does not read just skips it: the
    // caller gets RolledBack either way, since the rollback itself succeeded.
    if (const auto manifest = vn_update::installed_manifest(root, *current)) {
      (void)start_version(context, *current, *manifest, /*watched=*/false);
    }
  }
  return ExitCode::RolledBack;
}

ExitCode rollback_on_request(FlowContext& context) {
  // Taken before install.json is read and held until the return, so the state that is checked is
  // the state that gets switched.
  auto lock = take_lock_now(context);
  if (!lock) return lock.error();
  const std::filesystem::path& root = context.root.path;
  const InstallState state = vn_update::read_install_state(root);
  if (!can_roll_back(root, state)) {
    log::info("no whole version before " + vn_update::optional_text(state.current) + " (previous " +
              vn_update::optional_text(state.previous) + ")");
    context.ui.tell(messages::no_earlier_version());
    return ExitCode::BadArguments;
  }
  // Arises when 1.0.2-b failed, was rolled back and so became the previous version: a request now
  // brings it back. That is the person's choice, so it is logged and not refused.
  if (state.failed_start && state.failed_start == state.previous) {
    log::warn(*state.previous + " did not start when it was new and was rolled back: it is made current again on request");
  }
  const auto current = vn_update::roll_back(root);
  if (!current) {
    log::error(current.error().text());
    context.ui.tell(messages::cannot_write(root, current.error().text()));
    return ExitCode::NotWritable;
  }
  log::info("rolled back on request: " + *current + " is current");
  context.ui.tell(messages::is_back(*current));
  return ExitCode::Done;
}

}  // namespace vn_launcher
