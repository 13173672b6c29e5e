// What the launcher makes in an install folder, told by name. Only such
// entries are ever removed by the launcher: emptying downloads, cleaning up
// versions, removing an install. Anything else in those places is a
// person's (or the game's) and stays where it is.
//
// Names are compared exactly as the launcher writes them: an entry spelled
// in another letter case is not taken for the launcher's, even where the
// system would open it by either spelling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/file.h"

namespace vn_update {

// "{64 lower-case hex}.bin" or "{64 lower-case hex}.bin.part": the SHA-256
// it names, or nothing.
[[nodiscard]] std::optional<std::string> object_sha256(std::string_view name);

// A downloaded object or its ".part" file: a file named by object_sha256.
[[nodiscard]] bool is_own_download(const vn_sys::DirEntry& entry);

// A folder in versions named by a version name, or a version name followed
// by ".partial" (being built) or ".del" (being removed). A finished version
// folder (no suffix) also holds its manifest.json, as staging wrote it.
[[nodiscard]] bool is_own_version_entry(const std::filesystem::path& versions,
                                        const vn_sys::DirEntry& entry);

// The launcher's logs and what it writes beside the game's log: launcher.log
// and its two older generations, the game's Varnel.log and its copies
// "Varnel-{version name}.log", and the start marks "started-{version name}.txt".
[[nodiscard]] bool is_own_log(const vn_sys::DirEntry& entry);

// Files the launcher keeps directly in the install folder: install.json
// (and its .tmp), update.lock, launcher.ok, and its own program Varnel.exe
// with Varnel.exe.old and every "Varnel.exe.new..." file of a replacement.
[[nodiscard]] bool is_own_root_file(const vn_sys::DirEntry& entry);

// The folder an uninstall moves the install's entries into before deleting
// them: "removing-{pid}", left behind only when that deletion failed.
[[nodiscard]] std::string removal_folder_name(std::uint32_t pid);
[[nodiscard]] bool is_removal_folder(const vn_sys::DirEntry& entry);

// The log line for an entry that the launcher found where it keeps its own
// and left because it did not make it: "{path} is not Varnel's: left as it is".
void log_not_ours(const std::filesystem::path& path);

}  // namespace vn_update
