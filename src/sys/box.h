// Message boxes. On systems without them a stand-in writes the text to
// standard error.
#pragma once

#include <string_view>

namespace vn_sys {

enum class BoxKind { Ok, RetryCancel, YesNo };

// Shows one box with the program's icon and the caption "Varnel", after the
// warning sound when asked. True when the answer was OK, Retry or Yes; a box
// that cannot be shown counts as the other answer.
[[nodiscard]] bool show_box(std::string_view text, bool warning_sound, BoxKind kind);

}  // namespace vn_sys
