/*
 * Window mode's prompts become message boxes through show_box, whose answer is returned unchanged.
 */
#include "sys/prompt.h"

namespace vn_sys {

bool prompt(std::string_view text, bool warning_sound, BoxKind kind) {
  return show_box(text, warning_sound, kind);
}

bool progress_as_lines() { return false; }

}  // namespace vn_sys
