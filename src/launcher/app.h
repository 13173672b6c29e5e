// The launcher's main sequence, from the process arguments to the exit code.
#pragma once

#include <string_view>

#include "sys/os_string.h"

namespace vn_launcher {

// Takes the arguments without the program name and the maker's public key
// built into the program (PEM; empty: none); returns the exit status.
[[nodiscard]] int main(const vn_sys::OsArgs& args, std::string_view maker_key);

}  // namespace vn_launcher
