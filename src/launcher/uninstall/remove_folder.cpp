#include "launcher/uninstall/remove_folder.h"

#include <chrono>
#include <string>
#include <thread>

#include "launcher/messages.h"
#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "launcher/uninstall/install_folder.h"
#include "launcher/wait_for_process.h"
#include "sys/env.h"
#include "sys/file.h"
#include "sys/shortcut.h"
#include "update/hash.h"
#include "update/lock.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr auto k_wait_for_asker = 30s;
constexpr auto k_stale_after = 600s;
constexpr auto k_rename_budget = 2s;
constexpr auto k_delete_budget = 5s;
constexpr auto k_delete_pause = 200ms;

// Absolute against the current folder (as given when that fails), and
// without a final separator, so that its last part names it.
fs::path absolute_folder(const fs::path& given) {
  fs::path folder = vn_sys::full_path(given).value_or(given);
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// Moves a folder only when no file in it is held against deletion: Windows
// refuses such a move by itself, Wine and the POSIX stand-in need to be
// asked. A held file is access trouble, which rename_with_retries waits
// out for its budget.
const vn_update::RenameSystem k_whole_folder_move{
    .rename = [](const fs::path& from, const fs::path& to) -> vn_sys::Result<void> {
      if (auto free = vn_sys::check_none_held_below(from); !free) return free;
      return vn_sys::rename_replace(from, to);
    },
    .now = [] { return steady_clock::now(); },
    .sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); },
};

// Shortcuts and entry name the folder by its old name. What fails here
// stays unreported: the folder itself is what the person asked to remove.
void remove_shell_entries(const fs::path& folder) {
  if (const auto folders = vn_sys::shortcut_folders()) (void)remove_shortcuts_of(*folders, folder);
  (void)remove_entry_if_ours(folder);
}

}  // namespace

std::optional<fs::path> removing_path(const fs::path& folder, std::uint32_t pid) {
  if (!folder.has_filename()) return std::nullopt;
  const std::string name = vn_sys::path_text(folder.filename()) + ".removing-" + std::to_string(pid);
  return folder.parent_path() / vn_sys::from_utf8(name);
}

ExitCode remove_folder(const CommandLine& cl, UserInterface& ui, const std::atomic<bool>& cancel) {
  const fs::path folder = absolute_folder(*cl.remove_folder);
  if (cl.after_pid && !wait_for_process(*cl.after_pid, k_wait_for_asker, cancel)) {
    ui.tell(messages::close_to_remove());
    return ExitCode::Busy;
  }
  if (!is_install_folder(folder)) {
    ui.tell(messages::nothing_to_remove(folder));
    return ExitCode::BadArguments;
  }
  // Released again (and its file deleted) as this statement ends: it only
  // proves that no update runs now; the move below keeps one from starting
  // in this folder.
  if (auto lock = vn_update::take_lock(folder, k_stale_after); !lock) {
    if (lock.error().busy()) {
      ui.tell(messages::busy());
      return ExitCode::Busy;
    }
    ui.tell(messages::cannot_remove(folder, std::get<vn_update::LockFailed>(lock.error().reason).error.text()));
    return ExitCode::NotWritable;
  }

  const auto moved = removing_path(folder, vn_sys::current_process_id());
  if (!moved) {
    ui.tell(messages::nothing_to_remove(folder));
    return ExitCode::BadArguments;
  }
  if (!vn_update::rename_with_retries(folder, *moved, k_rename_budget, k_whole_folder_move)) {
    ui.tell(messages::close_to_remove());
    return ExitCode::Busy;
  }
  if (!cl.quiet) remove_shell_entries(folder);

  const auto first_try = steady_clock::now();
  for (;;) {
    const auto removed = vn_sys::remove_tree(*moved);
    if (removed) break;
    if (steady_clock::now() - first_try >= k_delete_budget) {
      ui.tell(messages::cannot_remove(*moved, removed.error().text()));
      return ExitCode::NotWritable;
    }
    std::this_thread::sleep_for(k_delete_pause);
  }
  ui.tell(messages::removed());
  return ExitCode::Done;
}

}  // namespace vn_launcher
