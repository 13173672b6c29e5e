// Windows hands a program one command line, which the C run-time's start-up
// code splits into arguments. These functions build a command line that it
// splits back into exactly the given arguments. Pure text work, so it is
// compiled and tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vn_sys {

// One argument as the C run-time reads it back: unchanged when it is not
// empty and holds no space, tab, line break or double quote; otherwise in
// double quotes, with each quote and each run of backslashes before a quote
// (or before the closing quote) escaped by backslashes.
[[nodiscard]] std::wstring quote_argument(std::wstring_view arg);

// The program's path in double quotes (the run-time reads the program's own
// name without escapes, and a Windows path holds no double quote), then
// each argument after a space.
[[nodiscard]] std::wstring windows_command_line(std::wstring_view program,
                                                const std::vector<std::wstring>& args);

}  // namespace vn_sys
