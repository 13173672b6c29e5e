/*
 * Replaces the install folder's launcher by renaming files, keeping the one before under a second
 * name so that it can return. A new file is either copied from the running program and flushed, or
 * handed in ready; both ways meet in put_in_place. That sets the installed file aside, moves the
 * new one in, and reverses the first step if the second fails. put_back_before makes the same
 * return later, on request. The other functions only look: they tell the installed version and
 * whether the running program is the installed one.
 */
#include "launcher/selfupdate/launcher_copy.h"

#include <thread>

#include "sys/env.h"
#include "sys/file.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/version_marker.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;
using vn_sys::path_text;
using vn_update::Error;

constexpr auto k_free_poll = std::chrono::milliseconds(50);

fs::path installed_path(const fs::path& root) { return root / "Varnel.exe"; }
fs::path before_path(const fs::path& root) { return root / "Varnel.exe.old"; }

// Waits until nothing else holds the file open (opening it without any
// sharing works), at most `patience`; a file that is not there needs no wait.
void wait_until_free(const fs::path& path, std::chrono::milliseconds patience) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto file = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                   vn_sys::ShareNone);
    // Only access trouble is worth waiting for. Any other error, such as a missing file, returns
    // at once and is left for the rename that follows to report.
    if (file || !file.error().is_access_trouble()) return;
    // Checked after the attempt, so even a patience of zero tries once. Running out of time is not
    // reported: the caller goes on to its rename, which has its own budget.
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(k_free_poll);
  }
}

std::expected<void, Error> rename(const fs::path& from, const fs::path& to,
                                  std::chrono::milliseconds budget) {
  auto renamed = vn_update::rename_with_retries(from, to, budget);
  if (!renamed) return std::unexpected(renamed.error().error());
  return {};
}

std::expected<void, Error> copy_and_flush(const fs::path& from, const fs::path& to) {
  if (auto copied = vn_sys::copy_file(from, to); !copied) {
    return std::unexpected(Error("could not copy " + path_text(from) + " to " + path_text(to) +
                                 ": " + copied.error().text()));
  }
  // Opened again for writing just to flush it. The flush comes before the renames, so the content
  // is on the disk before the file gets the launcher's name.
  auto file = vn_sys::File::open(to, vn_sys::Access::Write, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareRead);
  // A failed open is turned into the same result type as a failed flush, so the one check below
  // covers both.
  auto flushed = file ? file->flush_to_disk()
                      : vn_sys::Result<void>(std::unexpected(file.error()));
  if (!flushed) {
    return std::unexpected(Error(path_text(to) + " could not be written: " + flushed.error().text()));
  }
  return {};
}

}  // namespace

std::string installed_launcher_version(const fs::path& root) {
  const fs::path path = installed_path(root);
  const auto version = vn_update::marker_version_in_file(path);
  // The answer has two layers: an error means the file could not be read, while a value that is
  // empty means it was read but has no version marker. A missing file is an ordinary case and is
  // not logged.
  if (!version) {
    if (version.error().is_not_found()) return std::string(k_no_launcher_there);
    log::warn(path_text(path) + " could not be read: " + version.error().text());
    return std::string(k_unknown_launcher);
  }
  return version->value_or(std::string(k_unknown_launcher));
}

bool is_installed_launcher(const fs::path& exe_path, const fs::path& root) {
  const auto running = vn_sys::canonical_path(exe_path);
  const auto installed = vn_sys::canonical_path(installed_path(root));
  return running && installed && *running == *installed;
}

std::expected<void, Error> copy_self_into_place(const fs::path& root, const fs::path& exe_path,
                                                const SwapTimes& times) {
  // The process id in the name keeps launchers running at the same time from writing to one
  // another's copy.
  const fs::path copy =
      root / vn_sys::from_utf8("Varnel.exe.new-" + std::to_string(vn_sys::current_process_id()));
  auto placed = copy_and_flush(exe_path, copy);
  if (placed) placed = put_in_place(root, copy, times);
  // On success the copy has been renamed away and nothing is left to delete. The outcome of this
  // deletion is ignored so that the caller gets the error that caused it.
  if (!placed) (void)vn_sys::remove_file(copy);
  return placed;
}

std::expected<void, Error> put_in_place(const fs::path& root, const fs::path& new_file,
                                        const SwapTimes& times) {
  const fs::path installed = installed_path(root);
  const fs::path before = before_path(root);
  // Waiting happens while the installed launcher is still in its place, so a slow holder of the
  // new file does not lengthen the gap between the two renames.
  wait_until_free(new_file, times.free_wait);

  const auto there = vn_sys::file_info(installed);
  // With no launcher there, one rename is enough and Varnel.exe.old is left as it is. Other errors
  // from file_info do not take this short way; they go on to the full swap.
  if (!there && there.error().is_not_found()) return rename(new_file, installed, times.rename_budget);

  // Frees the name for the file about to step aside. That none exists is fine; any other failure
  // stops here, with the installed launcher still untouched.
  if (auto removed = vn_sys::remove_file(before); !removed && !removed.error().is_not_found()) {
    return std::unexpected(
        Error(path_text(before) + " could not be removed: " + removed.error().text()));
  }
  // A running program can be renamed but not deleted: the one before steps
  // aside instead of going.
  if (auto aside = rename(installed, before, times.rename_budget); !aside) return aside;
  // Between the rename above and the success of this one, the folder has no Varnel.exe. The
  // default budget is therefore 1 second here against 10 for the others.
  auto placed = rename(new_file, installed, times.new_file_budget);
  if (placed) {
    log::info(path_text(installed) + " is in place, the one before is " + path_text(before));
    return placed;
  }
  // Uses the longer budget, since this rename ends the gap. Whether it works or not, `placed`
  // keeps the first error and is returned, so the caller learns that the new file did not go in.
  if (auto back = rename(before, installed, times.rename_budget); !back) {
    log::error(path_text(installed) + " could not be put back: " + back.error().text());
  } else {
    log::warn(path_text(installed) + " is back: " + placed.error().text());
  }
  return placed;
}

// Needs the file that an earlier swap set aside. Success uses up Varnel.exe.old, so a second call
// in a row has nothing to rename and returns an error.
std::expected<void, Error> put_back_before(const fs::path& root, const SwapTimes& times) {
  const fs::path installed = installed_path(root);
  auto back = rename(before_path(root), installed, times.rename_budget);
  if (back) log::info(path_text(installed) + " is the one before again");
  return back;
}

}  // namespace vn_launcher
