// Version numbers and names; the first line against the rest for ordering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = vn_update::parse_version(text);
  // Whatever is_version accepts must parse, but text may parse without being accepted.
  if (vn_update::is_version(text) && !parsed) __builtin_trap();
  if (parsed && (parsed->parts.empty() || parsed->parts.size() > 4)) __builtin_trap();
  (void)vn_update::is_version_name(text);
  const std::size_t cut = text.find('\n');
  if (cut != std::string_view::npos) {
    // Only the first newline cuts: "1\n2\n3" gives a = "1" and b = "2\n3".
    const auto a = text.substr(0, cut), b = text.substr(cut + 1);
    const auto ab = vn_update::compare_versions(a, b);
    const auto ba = vn_update::compare_versions(b, a);
    if (ab.has_value() != ba.has_value()) __builtin_trap();
    // Swapping the operands must turn the sign: a negative ab needs a positive ba, and an ab of
    // zero or more forbids one.
    if (ab && (*ab < 0) != (*ba > 0)) __builtin_trap();
  }
  return 0;
}
