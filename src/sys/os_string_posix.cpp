#include "sys/os_string.h"

#include "update/unicode.h"

namespace vn_sys {

std::optional<std::string> to_utf8(const OsString& s) {
  if (!vn_update::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string to_utf8_lossy(const OsString& s) { return vn_update::utf8_lossy(s); }

OsString from_utf8(std::string_view utf8) { return OsString(utf8); }

}  // namespace vn_sys
