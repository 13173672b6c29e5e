// How the file layer hands a path to the W functions on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace vn_sys {

// From 248 characters on (where CreateDirectoryW stops; files stop at 260)
// a path goes in its \\?\ form, which the system takes as it is, up to
// 32,767 characters. That form is always full: no "." or "..", backslashes
// only. Shorter paths, device names and paths in that form already stay as
// given.
std::wstring system_path(const std::filesystem::path& path);

}  // namespace vn_sys
