// The stand-in game's run, from its arguments to its exit code.
#pragma once

#include "sys/os_string.h"

namespace fakegame {

// Takes the arguments without the program name; returns the exit code.
[[nodiscard]] int run(const vn_sys::OsArgs& args);

}  // namespace fakegame
