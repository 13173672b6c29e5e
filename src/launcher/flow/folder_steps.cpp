/*
 * Looks after what surrounds the game in an install folder: the launcher's own program file, the
 * recorded website and the system's shortcuts and registration. The steps that change install.json
 * wait for the update lock, then read the record, change it and write it back, and they go on even
 * when the lock was not had. A failure ends up in the log, and the caller gets no result to act
 * on.
 */
#include "launcher/flow/folder_steps.h"

#include "launcher/flow/lock_steps.h"
#include "launcher/selfupdate/launcher_copy.h"
#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "launcher/texts.h"
#include "launcher/ui_text.h"
#include "sys/file.h"
#include "update/log.h"
#include "update/own_version.h"
#include "update/store.h"
#include "update/version.h"

namespace vn_launcher {
namespace {

namespace log = vn_update::log;
using namespace std::chrono_literals;

// The same ten minutes that lock_steps.cpp gives to take_lock; keep the two equal, so that one
// launcher does not judge a lock's age in two ways.
constexpr auto k_stale_after = 600s;

// Whether the root's copy may stay: its version is known and not older than
// this launcher's. Texts that are no version never count as older.
bool copy_may_stay(const std::string& copy_version) {
  // These two texts stand for a missing copy and one whose version cannot be told; both must be
  // replaced, so they are caught before the comparison, which would let them stay. Otherwise
  // 1.0.13 gives way to 1.0.14, and an equal version stays.
  if (copy_version == k_no_launcher_there || copy_version == k_unknown_launcher) return false;
  const auto order = vn_update::compare_versions(copy_version, vn_update::own_version());
  return !order || *order != std::strong_ordering::less;
}

}  // namespace

void copy_launcher(FlowContext& context, bool lock_held) {
  const std::filesystem::path& root = context.root.path;
  const std::filesystem::path& own = context.environment.launcher_file();
  if (is_installed_launcher(own, root)) return;

  const std::filesystem::path copy = root / "Varnel.exe";
  const std::string copy_version = installed_launcher_version(root);
  const std::string this_version(vn_update::own_version());
  if (copy_may_stay(copy_version)) {
    log::info(vn_sys::path_text(copy) + " is " + copy_version + ": kept (this one is " + this_version + ")");
    return;
  }

  // Declared outside the block so that a lock taken here lasts until the copy is done. It stays
  // empty when the caller already holds the lock.
  std::optional<vn_update::UpdateLock> lock;
  if (!lock_held) {
    auto taken = vn_update::take_lock(root, k_stale_after);
    if (!taken) {
      log::info(taken.error().text() + ": this launcher is not copied this time");
      return;
    }
    lock = std::move(*taken);
  }
  if (const auto copied = copy_self_into_place(root, own)) {
    log::info("copied " + vn_sys::path_text(own) + " (" + this_version + ") to " + vn_sys::path_text(copy) +
              " (was " + copy_version + ")");
  } else {
    log::warn("this launcher could not be copied to " + vn_sys::path_text(copy) + ": " + copied.error().text());
  }
}

void record_base(FlowContext& context) {
  // The built-in default is recorded as no base at all, so install.json names a website only when
  // it differs from the default.
  const std::optional<std::string> wanted =
      context.base == k_default_base ? std::nullopt : std::optional<std::string>(context.base);
  const auto lock = take_lock_waiting(context);
  // Read only after the wait for the lock, since another launcher may have written the record in
  // the meantime and an older reading would undo its changes.
  vn_update::InstallState state = vn_update::read_install_state(context.root.path);
  if (state.base == wanted) return;
  state.base = wanted;
  if (const auto written = vn_update::write_install_state(context.root.path, state); !written) {
    log::warn("the base could not be written into install.json: " + written.error().text());
  }
}

void shortcuts_and_registration(FlowContext& context) {
  const CommandLine& cl = context.command_line;
  const RootSource source = context.root.source;
  const std::filesystem::path& root = context.root.path;
  {
    // A first look without the lock, so that a run with nothing to do here does not wait for it.
    // The reading is dropped with the block and made afresh under the lock.
    const vn_update::InstallState state = vn_update::read_install_state(root);
    const bool wanted = source == RootSource::Default || state.shortcuts || state.registered;
    if (cl.quiet || cl.no_shortcuts || source == RootSource::Portable || !wanted) return;
  }

  const auto lock = take_lock_waiting(context);
  vn_update::InstallState state = vn_update::read_install_state(root);
  if (state.shortcuts || source == RootSource::Default) {
    // A failure leaves the flag as it was: shortcuts recorded earlier stay recorded.
    if (make_shortcuts(root, state.shortcuts)) state.shortcuts = true;
  }

  if (state.current) {
    // The size shown is that of the current version's folder alone, not of the whole root.
    const std::uint32_t kib = size_in_kib(folder_size(vn_update::version_dir(root, *state.current)));
    const std::string version = short_version(*state.current);
    if (const auto written = write_entry(root, version, kib)) {
      log::info("Apps & features: Varnel " + version + " (" + std::to_string(kib) + " kB)");
      state.registered = true;
    } else {
      log::warn("the Apps & features entry could not be written: " + written.error());
    }
  }

  if (const auto written = vn_update::write_install_state(root, state); !written) {
    log::warn("install.json could not be written: " + written.error().text());
  }
}

}  // namespace vn_launcher
