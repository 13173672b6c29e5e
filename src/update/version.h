// Version numbers (1 to 4 dotted parts) and version names ("{version}-{label}").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace vn_update {

// Parts without trailing zeros (at least one part): 1.2.0 is held as 1.2.
struct VersionNumber {
  std::vector<std::uint32_t> parts;
  bool operator==(const VersionNumber&) const = default;
};

// Parses after trimming white space at both ends; nothing when a rule breaks.
[[nodiscard]] std::optional<VersionNumber> parse_version(std::string_view text);
// True when the text is a version number with no white space around it.
[[nodiscard]] bool is_version(std::string_view text);
// Compares part by part, missing parts counting as 0; nothing when either
// text is no version number.
[[nodiscard]] std::optional<std::strong_ordering> compare_versions(std::string_view a,
                                                                   std::string_view b);
// A version number, "-", then a build label of 1 to 40 of A-Z a-z 0-9 "-".
[[nodiscard]] bool is_version_name(std::string_view text);
[[nodiscard]] bool is_build_label(std::string_view text);
[[nodiscard]] std::string version_name(const Manifest& manifest);
// Whether the website's build is newer than the installed one (none: always).
[[nodiscard]] bool is_newer(const Manifest* installed, const Manifest& website);

}  // namespace vn_update
