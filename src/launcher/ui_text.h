// Sizes, versions and the plate's detail line as the person reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/ui.h"

namespace vn_launcher {

// One size in decimal units, rounded half up to one decimal: "949.5 kB" below
// a million bytes, "31.0 MB" from there on.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// "4.1 of 11.8 MB": both numbers in the unit the total calls for (kB below a
// million bytes), done never shown above the total.
[[nodiscard]] std::string size_pair_text(std::uint64_t done, std::uint64_t total);

// The version name cut before its first "-": "1.0.6-abc1234" reads "1.0.6".
[[nodiscard]] std::string short_version(std::string_view version);

// Two versions shown side by side. Normally their short forms; when those are
// equal but the names are not, each gets its build label in parentheses so
// that the two can be told apart: "1.0.6 (abc1234)" and "1.0.6 (1132cab)".
[[nodiscard]] std::pair<std::string, std::string> version_pair_text(std::string_view from,
                                                                    std::string_view to);

// The plate's second line, also the tail of quiet mode's progress lines:
// "Varnel 1.0.6 · 12.3 of 31.0 MB", "1.0.5 → 1.0.6", "Check your internet.";
// empty when the view has nothing to say.
[[nodiscard]] std::string plate_detail(const PlateView& view);

}  // namespace vn_launcher
