/*
 * Brings the current version's files back to what its installed manifest says, then starts the
 * game. The road takes the update lock first, reads the current version and its manifest under it,
 * and passes both to a check that yields the wrong files. Just those files go on to the repair,
 * which is skipped when the list is empty. Each step hands back an exit code when the road must
 * end early; otherwise the lock is released and the start follows.
 */
#include "launcher/repair/repair_road.h"

#include <optional>
#include <string>

#include "launcher/flow/folder_steps.h"
#include "launcher/flow/lock_steps.h"
#include "launcher/flow/manifest_steps.h"
#include "launcher/flow/start.h"
#include "launcher/flow/update_listener.h"
#include "launcher/messages.h"
#include "update/debug_text.h"
#include "update/fetch/repair_run.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"
#include "update/verify.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;

// The files of `manifest` in its version folder that are not right, or the
// code that ends the road (cancelled while proving).
std::expected<std::vector<vn_update::WrongFile>, ExitCode> check_files(FlowContext& context,
                                                                       vn_update::UpdateLock& lock,
                                                                       const vn_update::Manifest& manifest,
                                                                       const std::string& name) {
  // Nothing is fetched during the check: this context is here so that refresh_if_due can keep the
  // lock fresh. Its progress callback stays empty because the lambda below reports to the user
  // interface itself.
  vn_update::FetchContext fetch{.base = context.base, .lock = lock, .root = context.root.path,
                                .progress = {}, .cancel = context.cancel, .config = fetch_config_of(context)};
  log::info("checking the " + std::to_string(manifest.files.size()) + " files of " + name);
  // A view without a total goes out first, so the check is announced before verify_files makes its
  // first progress call.
  context.ui.progress(PlateView{std::nullopt, std::nullopt, 0, 0, PlateState::Checking});
  auto wrong = vn_update::verify_files(
      vn_update::version_dir(context.root.path, name), manifest,
      [&](std::uint64_t done, std::uint64_t total) {
        // The lock is refreshed from inside the progress callback, as a check of many files may
        // take long.
        vn_update::refresh_if_due(fetch);
        context.ui.progress(PlateView{std::nullopt, std::nullopt, done, total, PlateState::Checking});
      },
      context.cancel);
  // An error here means the check was cancelled; files that are wrong are not an error but the
  // value.
  if (!wrong) {
    log::info("cancelled while checking the files");
    context.ui.tell(messages::cancelled());
    return std::unexpected(ExitCode::Cancelled);
  }
  // Logged before any repair begins, so the log keeps what was found even if the repair then fails
  // or is cancelled.
  for (const auto& file : *wrong) log::warn(file.entry.path + " " + file.reason);
  return std::move(*wrong);
}

// Fetches and puts back the wrong files; the code that ends the road when
// that fails.
std::optional<ExitCode> put_right(FlowContext& context, vn_update::UpdateLock& lock,
                                  const vn_update::Manifest& manifest, const std::string& name,
                                  const std::vector<vn_update::WrongFile>& wrong) {
  // The website must answer before anything changes; the files come from
  // the objects of the installed version's own manifest, which the website
  // keeps while it may be installed, whatever version it offers now.
  const auto website = fetch_manifest(context, PlateState::Updating, name, lock);
  if (!website) return website.error();
  // Made once, outside the loop, so the same listener follows all tries. The lambda below holds a
  // reference to it, so it must outlive each `fetch`.
  UpdateListener listener(context.ui, context.base, manifest, std::nullopt, PlateState::Updating);
  for (;;) {
    vn_update::FetchContext fetch{.base = context.base, .lock = lock, .root = context.root.path,
                                  .progress = [&listener](const vn_update::UpdateProgress& record) { listener(record); },
                                  .cancel = context.cancel, .config = fetch_config_of(context)};
    // Each try gets the full list of wrong files again, not just what the last try left undone.
    const auto repaired = vn_update::repair_files(fetch, manifest, wrong);
    if (repaired) {
      log::info(name + ": " + std::to_string(repaired->files) + " of " + std::to_string(wrong.size()) +
                " wrong files repaired (" + std::to_string(repaired->bytes_fetched) + " bytes fetched)");
      context.ui.tell(messages::repaired(name, repaired->files, manifest.files.size(), repaired->bytes_fetched));
      return std::nullopt;
    }
    // after_engine_error decides how to go on: a code ends the road, none leads to another try.
    // The loop itself sets no limit on the tries.
    if (const auto ended = after_engine_error(context, repaired.error(), messages::Work::Repair)) return ended;
  }
}

}  // namespace

ExitCode repair_road(FlowContext& context) {
  const std::filesystem::path& root = context.root.path;
  // Taken before install.json is read, so that the version, its manifest and the files are looked
  // at under one lock.
  auto lock = take_lock_now(context);
  if (!lock) return lock.error();
  // The flag is true only because the lock was taken just above; this call must not move before
  // it.
  copy_launcher(context, /*lock_held=*/true);

  const vn_update::InstallState state = vn_update::read_install_state(root);
  // The manifest is looked up only when a current version is named. A value in `installed`
  // therefore proves that `state.current` has one too, which the dereference further down relies
  // on.
  const std::optional<vn_update::Manifest> installed =
      state.current ? vn_update::installed_manifest(root, *state.current) : std::nullopt;
  if (!installed) {
    log::warn("no whole version to repair (install.json: " + vn_update::optional_text(state.current) + ")");
    return ExitCode::FilesNotRight;
  }
  const std::string& name = *state.current;

  const auto wrong = check_files(context, *lock, *installed, name);
  if (!wrong) return wrong.error();
  if (wrong->empty()) {
    log::info(name + ": all " + std::to_string(installed->files.size()) + " files are right");
    context.ui.tell(messages::checked_all_right(name, installed->files.size()));
  } else if (const auto ended = put_right(context, *lock, *installed, name, *wrong)) {
    return *ended;
  }
  // Released only once the files are right or repaired, and before the start, so start_current
  // runs without this road holding the lock.
  lock->release();
  return start_current(context);
}

}  // namespace vn_launcher
