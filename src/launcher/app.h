// The launcher's main sequence, from the process arguments to the exit code.
#pragma once

#include "sys/os_string.h"

namespace vn_launcher {

// Takes the arguments without the program name; returns the exit status.
[[nodiscard]] int main(const vn_sys::OsArgs& args);

}  // namespace vn_launcher
