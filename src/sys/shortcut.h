// Shell links (.lnk files) and the user's folders that hold them: the Start
// menu's programs folder and the Desktop. Windows writes and reads links
// through the shell's link object; elsewhere every function fails with
// "not available on this system".
//
// Errors are texts: a failed shell call reads "{operation} failed (0x{code})"
// (see shell_call_error). Nothing here logs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vn_sys {

// The current user's own folders (not the ones shared by all users).
struct ShortcutFolders {
  std::filesystem::path programs;  // the Start menu's programs folder
  std::filesystem::path desktop;
};

// What a link holds. Arguments, hot key and show command are never set.
struct ShortcutDescription {
  std::filesystem::path target;
  std::filesystem::path working_folder;
  std::filesystem::path icon;  // the icon is the first one in this file
  std::string description;     // UTF-8
  bool operator==(const ShortcutDescription&) const = default;
};

// The text of a failed shell call: "{operation} failed (0x{code})", the
// result code as eight upper-case hexadecimal digits.
[[nodiscard]] std::string shell_call_error(std::string_view operation, std::uint32_t code);

// The two folders, or the error of the first that cannot be found (the
// programs folder first).
[[nodiscard]] std::expected<ShortcutFolders, std::string> shortcut_folders();

// Writes the link file `link` (an existing file is overwritten). The first
// call that fails ends it with its error; the file may then be missing.
[[nodiscard]] std::expected<void, std::string> make_shortcut(const std::filesystem::path& link,
                                                             const ShortcutDescription& what);

// What the existing link file `link` holds; "{path} is not there" when it is
// no regular file, or the error of the first call that fails.
[[nodiscard]] std::expected<ShortcutDescription, std::string> read_shortcut(
    const std::filesystem::path& link);

}  // namespace vn_sys
