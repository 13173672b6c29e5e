// The version marker every launcher program carries among its constant data:
// how a launcher file says which version it is without being run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vn_update {

// Followed in the program file by the launcher's version and a zero byte.
inline constexpr std::string_view k_version_marker = "VARNEL-LAUNCHER-VERSION=";

// The version a launcher file's bytes name: the first marker followed, within
// 32 bytes, by a zero byte with a version number (valid UTF-8) before it;
// other occurrences are passed over. Nothing when no marker qualifies.
[[nodiscard]] std::optional<std::string> marker_version(std::string_view bytes);

}  // namespace vn_update
