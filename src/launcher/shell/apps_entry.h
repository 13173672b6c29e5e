// Varnel's entry in Apps & features (the Uninstall key under the current
// user): name, version, icon, size and the command that removes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sys/registry.h"

namespace vn_launcher {

// The entry's key below HKEY_CURRENT_USER.
inline constexpr std::string_view k_apps_entry_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel";

// The bytes of the files below `folder`; links and junctions are not followed.
[[nodiscard]] std::uint64_t folder_size(const std::filesystem::path& folder);

// Bytes as the entry's EstimatedSize counts them: KiB rounded up, at most
// the largest 32-bit number.
[[nodiscard]] std::uint32_t size_in_kib(std::uint64_t bytes);

struct EntryValue {
  std::string name;
  vn_sys::RegistryValue data;
  bool operator==(const EntryValue&) const = default;
};

// The values of the entry for the install folder `root`, in the order they
// are written.
[[nodiscard]] std::vector<EntryValue> entry_values(const std::filesystem::path& root,
                                                   std::string_view short_version,
                                                   std::uint32_t size_kib);

// Writes the entry for the install folder `root`; the first value that
// cannot be written ends it with its error text.
[[nodiscard]] std::expected<void, std::string> write_entry(const std::filesystem::path& root,
                                                           std::string_view short_version,
                                                           std::uint32_t size_kib);

// Deletes the entry when its InstallLocation names `install_folder`; true
// when it did (or the key went meanwhile), false when there is no entry or
// it belongs to another folder.
[[nodiscard]] std::expected<bool, std::string> remove_entry_if_ours(
    const std::filesystem::path& install_folder);

}  // namespace vn_launcher
