#include "launcher/uninstall/remove_folder.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/messages.h"
#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "launcher/uninstall/install_folder.h"
#include "launcher/uninstall/removal_report.h"
#include "launcher/wait_for_process.h"
#include "sys/env.h"
#include "sys/file.h"
#include "sys/shortcut.h"
#include "update/hash.h"
#include "update/lock.h"
#include "update/own_names.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr auto k_wait_for_asker = 30s;
constexpr auto k_stale_after = 600s;
constexpr auto k_move_budget = 2s;
constexpr auto k_delete_budget = 5s;
constexpr auto k_delete_pause = 200ms;

// Moves an entry only when no file in it is held against deletion: Windows
// refuses such a move by itself, Wine and the POSIX stand-in need to be
// asked. A held file is access trouble, which rename_with_retries waits
// out for its budget.
const vn_update::RenameSystem k_whole_entry_move{
    .rename = [](const fs::path& from, const fs::path& to) -> vn_sys::Result<void> {
      const auto info = vn_sys::file_info(from);
      const bool folder = info && info->kind == vn_sys::EntryKind::Folder;
      if (auto free = folder ? vn_sys::check_none_held_below(from) : vn_sys::check_not_held(from); !free) return free;
      return vn_sys::rename_replace(from, to);
    },
    .now = [] { return steady_clock::now(); },
    .sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); },
};

// Every entry of the install folder that the launcher made, install.json
// last: until it goes, the folder is still an install that a second try
// can remove.
std::vector<fs::path> own_entries(const fs::path& folder) {
  std::vector<fs::path> found;
  // A link in place of one of the launcher's folders goes as a link; what
  // it leads to is not looked into.
  const auto add_own = [&](const fs::path& inside, auto&& is_own) {
    const auto kind = vn_sys::file_info(inside);
    if (inside != folder && (!kind || kind->kind != vn_sys::EntryKind::Folder)) return;
    if (const auto entries = vn_sys::list_folder(inside)) {
      for (const auto& entry : *entries) {
        if (is_own(entry)) found.push_back(inside / entry.name);
      }
    }
  };
  const fs::path versions = vn_update::versions_dir(folder);
  add_own(versions, [&](const vn_sys::DirEntry& entry) { return vn_update::is_own_version_entry(versions, entry); });
  add_own(vn_update::downloads_dir(folder), vn_update::is_own_download);
  add_own(vn_update::logs_dir(folder), vn_update::is_own_log);
  const fs::path state = vn_update::state_path(folder);
  add_own(folder, [&](const vn_sys::DirEntry& entry) {
    return (vn_update::is_own_root_file(entry) || vn_update::is_removal_folder(entry)) &&
           folder / entry.name != state;
  });
  found.push_back(state);
  return found;
}

// Moves the launcher's entries into `bin` within one budget, so that an
// entry still in use leaves the install whole: on a failure everything
// moved goes back and the error is the failed move's.
std::expected<void, std::string> move_into(const std::vector<fs::path>& entries, const fs::path& bin) {
  const auto deadline = steady_clock::now() + k_move_budget;
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const fs::path& entry : entries) {
    const fs::path to = bin / std::to_string(moved.size());
    const auto left = std::max<steady_clock::duration>(deadline - steady_clock::now(), 0s);
    if (auto done = vn_update::rename_with_retries(entry, to, left, k_whole_entry_move); !done) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)vn_sys::rename_replace(it->second, it->first);
      (void)vn_sys::remove_folder(bin);
      return std::unexpected(done.error().error().text());
    }
    moved.emplace_back(entry, to);
  }
  return {};
}

// Deletes `bin` with everything in it, trying again for a few seconds.
std::expected<void, std::string> delete_with_retries(const fs::path& bin) {
  const auto first_try = steady_clock::now();
  for (;;) {
    const auto removed = vn_sys::remove_tree(bin);
    if (removed) return {};
    if (steady_clock::now() - first_try >= k_delete_budget) return std::unexpected(removed.error().text());
    std::this_thread::sleep_for(k_delete_pause);
  }
}

// The launcher's folders go when nothing else is in them.
void remove_emptied_folders(const fs::path& folder) {
  for (const fs::path& inside :
       {vn_update::versions_dir(folder), vn_update::downloads_dir(folder), vn_update::logs_dir(folder)}) {
    (void)vn_sys::remove_folder(inside);
  }
}

// Shortcuts and entry name the folder by its old name. What fails here
// stays unreported: the folder itself is what the person asked to remove.
void remove_shell_entries(const fs::path& folder) {
  if (const auto folders = vn_sys::shortcut_folders()) (void)remove_shortcuts_of(*folders, folder);
  (void)remove_entry_if_ours(folder);
}

// What the person is told once the launcher's entries are out of `folder`
// and in `bin`. An asking launcher may wait for the result; when
// its own program is among the entries (it ran from this folder) that file
// cannot go before the asker has ended, so the result is handed to it first
// and the rest is deleted after.
ExitCode finish(const CommandLine& cl, AwaitedProcess& asker, UserInterface& ui, const std::atomic<bool>& cancel,
                const fs::path& named, const fs::path& folder, const fs::path& bin) {
  remove_emptied_folders(folder);
  bool told = false;
  if (cl.asker_waits && !vn_sys::remove_tree(bin) && !asker.has_ended()) {
    const auto entries = vn_sys::list_folder(folder);
    ui.tell(entries && entries->size() == 1 ? messages::removed() : messages::removed_others_stay(named));
    write_removal_report(asker.id(), ExitCode::Done);
    told = true;
    if (!asker.wait(k_wait_for_asker, cancel)) return ExitCode::Done;
  }
  if (auto deleted = delete_with_retries(bin); !deleted) {
    ui.tell(messages::cannot_remove(bin, deleted.error()));
    return ExitCode::NotWritable;
  }
  if (vn_sys::remove_folder(folder)) {
    if (!told) ui.tell(messages::removed());
    return ExitCode::Done;
  }
  if (const auto left = vn_sys::list_folder(folder); left && left->empty()) {
    ui.tell(messages::cannot_remove(named, vn_sys::remove_folder(folder).error().text()));
    return ExitCode::NotWritable;
  }
  if (!told) ui.tell(messages::removed_others_stay(named));
  return ExitCode::Done;
}

}  // namespace

ExitCode remove_folder(const CommandLine& cl, UserInterface& ui, const std::atomic<bool>& cancel) {
  // Held from the start: the asker's id may go to another process once it
  // has ended.
  AwaitedProcess asker = AwaitedProcess::of(cl);
  const fs::path named = vn_sys::absolute_folder(*cl.remove_folder);
  const fs::path folder = install_folder_named(named);
  // An asker that waits for this run's result does not end first.
  if (asker.named() && !cl.asker_waits && !asker.wait(k_wait_for_asker, cancel)) {
    ui.tell(messages::close_to_remove());
    return ExitCode::Busy;
  }
  if (!is_install_folder(folder)) {
    ui.tell(messages::nothing_to_remove(named));
    return ExitCode::BadArguments;
  }
  // Released again (and its file deleted) as this statement ends: it only
  // proves that no update runs now; install.json going into the bin keeps
  // one from starting here.
  if (auto lock = vn_update::take_lock(folder, k_stale_after); !lock) {
    if (lock.error().busy()) {
      ui.tell(messages::busy());
      return ExitCode::Busy;
    }
    ui.tell(messages::cannot_remove(named, std::get<vn_update::LockFailed>(lock.error().reason).error.text()));
    return ExitCode::NotWritable;
  }

  const std::vector<fs::path> entries = own_entries(folder);
  const fs::path bin = folder / vn_sys::from_utf8(vn_update::removal_folder_name(vn_sys::current_process_id()));
  if (auto made = vn_sys::create_folders(bin); !made) {
    ui.tell(messages::cannot_remove(named, made.error().text()));
    return ExitCode::NotWritable;
  }
  if (!move_into(entries, bin)) {
    ui.tell(messages::close_to_remove());
    return ExitCode::Busy;
  }
  // The shortcuts and the entry name the folder as the launcher was given it.
  if (!cl.quiet) remove_shell_entries(named);
  return finish(cl, asker, ui, cancel, named, folder, bin);
}

}  // namespace vn_launcher
