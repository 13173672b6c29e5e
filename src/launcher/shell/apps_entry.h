// Varnel's entry in Apps & features (the Uninstall key under the current
// user): name, version, icon, size and the command that removes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vn_launcher {

// The bytes of the files below `folder`; links and junctions are not followed.
[[nodiscard]] std::uint64_t folder_size(const std::filesystem::path& folder);

// Writes the entry for the install folder `root`; the first value that
// cannot be written ends it with its error text.
[[nodiscard]] std::expected<void, std::string> write_entry(const std::filesystem::path& root,
                                                           std::string_view short_version,
                                                           std::uint32_t size_kib);

}  // namespace vn_launcher
