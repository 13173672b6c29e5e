// Strings as the operating system hands them over: UTF-16 on Windows, bytes
// on POSIX. Neither needs to be valid Unicode; convert at the boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn_sys {

#ifdef _WIN32
using OsString = std::wstring;
using OsChar = wchar_t;
#else
using OsString = std::string;
using OsChar = char;
#endif

using OsArgs = std::vector<OsString>;

// The UTF-8 text, or nothing when the string is not valid Unicode.
[[nodiscard]] std::optional<std::string> to_utf8(const OsString& s);
// The UTF-8 text with U+FFFD in place of each invalid sequence.
[[nodiscard]] std::string to_utf8_lossy(const OsString& s);
[[nodiscard]] OsString from_utf8(std::string_view utf8);

}  // namespace vn_sys
