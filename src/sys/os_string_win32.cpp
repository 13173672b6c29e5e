/*
 * Converts between the system's UTF-16 and UTF-8, viewing wchar_t as char16_t, both 16 bits wide
 * on Windows.
 */
#include "sys/os_string.h"

#include "sys/unicode.h"

namespace vn_sys {
namespace {
// The view borrows from `s` and must not outlive it.
std::u16string_view units(const OsString& s) {
  return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}
}  // namespace

std::optional<std::string> to_utf8(const OsString& s) {
  if (!vn_sys::is_valid_utf16(units(s))) return std::nullopt;
  // Nothing is lost here, as invalid input has already returned.
  return vn_sys::utf16_to_utf8_lossy(units(s));
}

std::string to_utf8_lossy(const OsString& s) { return vn_sys::utf16_to_utf8_lossy(units(s)); }

OsString from_utf8(std::string_view utf8) {
  const std::u16string wide = vn_sys::utf8_to_utf16(utf8);
  return OsString(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

}  // namespace vn_sys
