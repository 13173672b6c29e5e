// How window mode tells and asks the person: message boxes on Windows; where
// there are none, a terminal stand-in that prints like quiet mode and asks
// on the terminal when there is one.
#pragma once

#include <string_view>

#include "sys/box.h"

namespace vn_sys {

// Tells `text` (BoxKind::Ok) or asks about it. True when the answer was OK,
// Retry or Yes. With no one to ask (a box that cannot be shown, standard
// input that is not a terminal) a question is answered Cancel or No.
[[nodiscard]] bool prompt(std::string_view text, bool warning_sound, BoxKind kind);

// True where window mode has no plate to draw on, so its progress is printed
// as lines instead.
[[nodiscard]] bool progress_as_lines();

}  // namespace vn_sys
