// Numbers in the texts of an answer's head and its chunk-size lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vn_update {

// Digits of `base` (10 or 16, letters in either case) with an optional
// leading "+", nothing else, within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base);

}  // namespace vn_update
