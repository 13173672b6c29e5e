// The launcher's copy in the install folder, Varnel.exe: which version it
// is, whether it is the running launcher, and putting a new one in place
// without ever leaving the folder without a launcher.
#pragma once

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

// Copies the running program beside Varnel.exe, flushes it to the disk and
// puts it in place; the copy is deleted when anything fails.
[[nodiscard]] std::expected<void, vn_update::Error> copy_self_into_place(
    const std::filesystem::path& root, const std::filesystem::path& exe_path);

// Swaps `new_file` in as the root's Varnel.exe; the one before becomes
// Varnel.exe.old (a running program can be renamed but not deleted). When
// the last rename fails, the one before is put back.
[[nodiscard]] std::expected<void, vn_update::Error> put_in_place(const std::filesystem::path& root,
                                                                 const std::filesystem::path& new_file);

}  // namespace vn_launcher
