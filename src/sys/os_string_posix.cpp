/*
 * Strings here are already bytes, so converting means checking or repairing UTF-8; from_utf8
 * copies its input unchecked.
 */
#include "sys/os_string.h"

#include "sys/unicode.h"

namespace vn_sys {

std::optional<std::string> to_utf8(const OsString& s) {
  if (!vn_sys::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string to_utf8_lossy(const OsString& s) { return vn_sys::utf8_lossy(s); }

OsString from_utf8(std::string_view utf8) { return OsString(utf8); }

}  // namespace vn_sys
