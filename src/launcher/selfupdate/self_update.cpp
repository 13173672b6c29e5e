#include "launcher/selfupdate/self_update.h"

#include <algorithm>
#include <compare>
#include <string>
#include <variant>

#include "launcher/flow/lock_steps.h"
#include "launcher/messages.h"
#include "launcher/selfupdate/download_launcher.h"
#include "launcher/selfupdate/launcher_copy.h"
#include "launcher/selfupdate/selfupdate.h"
#include "launcher/selfupdate/start_and_watch.h"
#include "sys/file.h"
#include "sys/unicode.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/own_version.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using vn_sys::path_text;

// Whether the website's launcher should replace this one: another file, not
// older. A launcher of the same version with other bytes replaces it too.
bool worth_replacing(const vn_update::LauncherEntry& entry, const vn_update::FileHash& own_hash,
                     std::string_view own) {
  if (vn_sys::equals_ascii_any_case(entry.sha256, own_hash.sha256)) {
    log::info("the website's " + entry.file + " is this launcher");
    return false;
  }
  const auto order = vn_update::compare_versions(entry.version, own);
  if (!order) {
    log::warn("the website's " + entry.file + " has the version " + entry.version + ": kept this one");
    return false;
  }
  if (*order == std::strong_ordering::less) {
    log::info("the website's " + entry.file + " is " + entry.version + ", older than this " +
              std::string(own) + ": kept this one");
    return false;
  }
  return true;
}

// The code this run ends with when the new launcher ended with `code`. A
// launcher ends with one of its own eight codes; anything else (a crash
// after it said it runs) says that the website's launcher is not right.
ExitCode run_code(std::uint32_t code) {
  if (code <= static_cast<std::uint32_t>(ExitCode::NotWritable)) return static_cast<ExitCode>(code);
  return ExitCode::FilesNotRight;
}

ExitCode taken_over(FlowContext& context, LauncherRuns& runs) {
  context.taken_over = true;
  log::info("the new launcher runs: it goes on with the update");
  if (!context.command_line.quiet) return ExitCode::Done;
  const auto code = runs.process.wait();
  if (!code) {
    log::warn("the new launcher could not be waited for: " + code.error().text());
    return ExitCode::Done;
  }
  log::info("the new launcher ended with " + std::to_string(*code));
  return run_code(*code);
}

// After a new launcher that did not come up: the one before goes back in
// place, or, when the swap found none, this launcher's own program. What the
// swap found decides, not what is there now: the running program's path may
// be the root's Varnel.exe, which holds the new launcher by now.
// `before` (the one before, held open) is let go only once the lock is had
// back: a launcher that started meanwhile deletes Varnel.exe.old under the
// lock, trying again for a while, and must not find it free between the
// end of the watch and the put-back.
std::optional<ExitCode> carry_on_after_failure(FlowContext& context, vn_update::UpdateLock& lock,
                                               bool had_before, std::optional<vn_sys::File> before,
                                               const std::string& text) {
  const fs::path& root = context.root.path;
  log::warn(text + ": the launcher before is put back and this one goes on with the update");
  auto again = take_lock_waiting(context);
  if (before) before->close();
  const auto back = had_before ? put_back_before(root)
                               : copy_self_into_place(root, context.environment.launcher_file());
  if (!back) log::error("the launcher before could not be put back: " + back.error().text());
  if (!again) {
    context.ui.tell(messages::busy());
    return ExitCode::Busy;
  }
  lock = std::move(*again);
  return std::nullopt;
}

}  // namespace

std::optional<ExitCode> self_update(FlowContext& context, vn_update::UpdateLock& lock,
                                    const vn_update::LauncherEntry& entry,
                                    std::chrono::milliseconds watch_limit) {
  const fs::path& exe = context.environment.launcher_file();
  const auto own_hash = vn_update::hash_file(exe);
  if (!own_hash) {
    log::warn(path_text(exe) + " could not be read (" + own_hash.error().text() + "): no self-update");
    return std::nullopt;
  }
  const std::string_view own = vn_update::own_version();
  const fs::path& root = context.root.path;
  if (!worth_replacing(entry, *own_hash, own)) {
    remove_launcher_parts(root, {});
    return std::nullopt;
  }
  remove_launcher_parts(root, entry.sha256);
  log::info("updating this launcher (" + std::string(own) + ", " + own_hash->sha256 +
            ") to the website's (" + entry.version + ", " + std::to_string(entry.bytes) + " bytes, " +
            entry.sha256 + ")");

  const auto download = download_launcher(context, lock, entry);
  if (download.result == LauncherDownload::Result::Cancelled) {
    context.ui.tell(messages::cancelled());
    return ExitCode::Cancelled;
  }
  if (download.result == LauncherDownload::Result::Failed) {
    log::warn(download.text + "; the update goes on with this launcher");
    return std::nullopt;
  }

  const fs::path new_file = launcher_part_path(root, entry.sha256);
  // POSIX runs no file without execute permission, and a download has none.
  std::expected<void, vn_update::Error> placed;
  bool had_before = false;
  if (auto runnable = vn_sys::make_executable(new_file); !runnable) {
    placed = std::unexpected(vn_update::Error(path_text(new_file) + " could not be made a program: " +
                                              runnable.error().text()));
  } else {
    had_before = vn_sys::file_info(root / "Varnel.exe").has_value();
    placed = put_in_place(root, new_file);
  }
  if (!placed) {
    log::warn("the new launcher could not be put in place (" + placed.error().text() +
              "); the update goes on with this launcher");
    (void)vn_sys::remove_file(new_file);
    return std::nullopt;
  }

  // The one before is held, not to be deleted, until the new launcher is
  // known to run: a second launcher that starts meanwhile, with the lock
  // free, must leave it for the put-back.
  auto before = vn_sys::File::open(root / "Varnel.exe.old", vn_sys::Access::Read,
                                   vn_sys::Disposition::OpenExisting, vn_sys::ShareRead | vn_sys::ShareWrite);
  lock.release();
  // The new launcher waits for the game that asked through a handle of its
  // own on it: by its id it might wait for another process.
  const vn_sys::ProcessHandOver game = context.awaited.hand_over();
  auto outcome = start_and_watch(
      root, relaunch_arguments(context.command_line, root, context.root.source, game.value()),
      context.command_line.quiet, watch_limit, game);
  if (const auto* failed = std::get_if<LauncherFailed>(&outcome)) {
    std::optional<vn_sys::File> held;
    if (before) held = std::move(*before);
    return carry_on_after_failure(context, lock, had_before, std::move(held), failed->text);
  }
  if (before) before->close();
  if (auto* runs = std::get_if<LauncherRuns>(&outcome)) return taken_over(context, *runs);
  const auto& ended = std::get<LauncherEnded>(outcome);
  context.taken_over = true;
  log::info("the new launcher ended with " + std::to_string(ended.code));
  return run_code(ended.code);
}

}  // namespace vn_launcher
