// Arguments that a build of the stand-in game carries with it.
#pragma once

#include "sys/os_string.h"

namespace fakegame {

// The name of the steering file, looked for beside the running program.
inline constexpr const char* k_steering_file = "fakegame-args.txt";

// The words of the steering file beside the running program, then `args`;
// `args` alone when there is no such file or it cannot be read.
[[nodiscard]] vn_sys::OsArgs with_steering_file(vn_sys::OsArgs args);

}  // namespace fakegame
