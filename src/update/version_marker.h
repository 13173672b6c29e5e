// The version marker every launcher program carries among its constant data:
// how a launcher file says which version it is without being run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/file.h"

namespace vn_update {

// Followed in the program file by the launcher's version and a zero byte.
inline constexpr std::string_view k_version_marker = "VARNEL-LAUNCHER-VERSION=";

// The version a launcher file's bytes name: the first marker followed, within
// 32 bytes, by a zero byte with a version number (valid UTF-8) before it;
// other occurrences are passed over. Nothing when no marker qualifies.
[[nodiscard]] std::optional<std::string> marker_version(std::string_view bytes);

// marker_version of a launcher file's bytes, read `piece` bytes at a time:
// the program is megabytes, and reading it whole into fresh memory cost more
// than the rest of a start.
[[nodiscard]] vn_sys::Result<std::optional<std::string>> marker_version_in_file(
    const std::filesystem::path& path, std::size_t piece = 64 * 1024);

}  // namespace vn_update
