/*
 * Starts the installed game, and installs it first when no whole version is there. With a whole
 * version the road goes straight to the start and does not ask the website. Otherwise it fetches
 * the manifest under the lock, gives the lock up, runs the update engine, and records the base and
 * shortcuts before starting. The start reads install.json afresh, so it picks up the version the
 * engine has just made current.
 */
#include "launcher/flow/start.h"

#include "launcher/flow/folder_steps.h"
#include "launcher/flow/lock_steps.h"
#include "launcher/flow/manifest_steps.h"
#include "launcher/game.h"
#include "launcher/messages.h"
#include "sys/file.h"
#include "update/debug_text.h"
#include "update/log.h"
#include "update/stage.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;

}  // namespace

std::optional<WholeVersion> whole_version(const std::filesystem::path& root,
                                          const std::optional<std::string>& current) {
  if (!current) return std::nullopt;
  auto manifest = vn_update::installed_manifest(root, *current);
  if (!manifest) return std::nullopt;
  const auto program = game_program(root, *current, *manifest);
  const auto info = vn_sys::file_info(program);
  // Something else under the program's name, such as a folder, counts as missing.
  if (!info || info->kind != vn_sys::EntryKind::File) return std::nullopt;
  return WholeVersion{*current, std::move(*manifest)};
}

ExitCode start_current(FlowContext& context) {
  const auto state = vn_update::read_install_state(context.root.path);
  const auto whole = whole_version(context.root.path, state.current);
  if (!whole) {
    log::warn("no whole version to start (install.json: " + vn_update::optional_text(state.current) + ")");
    return ExitCode::FilesNotRight;
  }
  if (context.command_line.no_start) {
    log::info("--no-start: " + whole->name + " is not started");
    return ExitCode::Done;
  }
  // Watched only if pending_check names this very version; an empty pending_check compares unequal
  // to the name and gives a plain start.
  return start_version(context, whole->name, whole->manifest, state.pending_check == whole->name);
}

ExitCode start_road(FlowContext& context) {
  copy_launcher(context, /*lock_held=*/false);
  const auto state = vn_update::read_install_state(context.root.path);
  if (const auto whole = whole_version(context.root.path, state.current)) {
    log::info(whole->name + " is installed and whole");
    return start_current(context);
  }
  log::info("nothing whole installed in " + vn_sys::path_text(context.root.path) + ": installing");
  std::optional<vn_update::Manifest> website;
  {
    // The lock lives as long as this block, so the early returns release it too. The manifest is
    // moved out to website because it is needed after the block.
    auto lock = take_lock_now(context);
    if (!lock) return lock.error();
    auto manifest = fetch_manifest(context, PlateState::Installing, std::nullopt, *lock);
    if (!manifest) return manifest.error();
    website = std::move(*manifest);
  }  // the update engine takes the lock itself
  const auto outcome = run_update(context, *website, std::nullopt);
  if (!outcome) return outcome.error();
  // Reached only once the engine has succeeded, so a failed install leaves the recorded base and
  // the shortcuts as they were.
  record_base(context);
  shortcuts_and_registration(context);
  if (const auto* updated = std::get_if<vn_update::Updated>(&*outcome)) {
    context.ui.tell(messages::installed(updated->to, updated->files_fetched, updated->bytes_fetched));
  } else {
    // The lock is free for a moment before the engine takes it, so another launcher can finish the
    // same install in between and leave nothing to do.
    context.ui.tell(messages::up_to_date(vn_update::version_name(*website)));
  }
  return start_current(context);
}

}  // namespace vn_launcher
