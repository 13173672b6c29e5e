// The launcher's copy in the install folder, Varnel.exe: which version it
// is, whether it is the running launcher, and putting a new one in place
// without ever leaving the folder without a launcher.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "update/error.h"

namespace vn_launcher {

// What installed_launcher_version says when there is no Varnel.exe, and
// when there is one without a readable version marker.
inline constexpr std::string_view k_no_launcher_there = "none there";
inline constexpr std::string_view k_unknown_launcher = "no launcher of a known version";

// The version in the marker of the root's Varnel.exe, or one of the two
// texts above. A file that cannot be read is logged.
[[nodiscard]] std::string installed_launcher_version(const std::filesystem::path& root);

// Whether the running program (`exe_path`) is the root's Varnel.exe: both
// paths made canonical by the file system and equal. A path that cannot be
// made canonical counts as another launcher.
[[nodiscard]] bool is_installed_launcher(const std::filesystem::path& exe_path,
                                         const std::filesystem::path& root);

// How long a swap waits for others to let go of the files. Tests shorten
// them; the launcher keeps the defaults.
struct SwapTimes {
  // For the new file to be free of other holders (a virus scanner); the
  // swap goes on after it in any case.
  std::chrono::milliseconds free_wait{10'000};
  // Renames of the installed file and of the one before.
  std::chrono::milliseconds rename_budget{10'000};
  // The rename of the new file into place: short, since the one before is
  // out of place meanwhile.
  std::chrono::milliseconds new_file_budget{1'000};
};

// Copies the running program beside Varnel.exe, flushes it to the disk and
// puts it in place; the copy is deleted when anything fails.
[[nodiscard]] std::expected<void, vn_update::Error> copy_self_into_place(
    const std::filesystem::path& root, const std::filesystem::path& exe_path,
    const SwapTimes& times = {});

// Swaps `new_file` in as the root's Varnel.exe; the one before becomes
// Varnel.exe.old (a running program can be renamed but not deleted). When
// the last rename fails, the one before is put back.
[[nodiscard]] std::expected<void, vn_update::Error> put_in_place(const std::filesystem::path& root,
                                                                 const std::filesystem::path& new_file,
                                                                 const SwapTimes& times = {});

// Makes Varnel.exe.old the root's Varnel.exe again, after the launcher that
// replaced it did not come up.
[[nodiscard]] std::expected<void, vn_update::Error> put_back_before(const std::filesystem::path& root,
                                                                    const SwapTimes& times = {});

}  // namespace vn_launcher
