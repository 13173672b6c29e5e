#include "update/http/number_text.h"

#include <charconv>

namespace vn_update {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign for unsigned numbers, so a second "+" or a "-" fails.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vn_update
