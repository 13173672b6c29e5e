/*
 * Builds the error text of a failed shell call.
 */
#include "sys/shortcut.h"

#include <cstdio>

namespace vn_sys {

std::string shell_call_error(std::string_view operation, std::uint32_t code) {
  // Eight digits and the closing zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return std::string(operation) + " failed (0x" + hex + ")";
}

}  // namespace vn_sys
