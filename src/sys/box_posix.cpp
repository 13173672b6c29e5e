#include "sys/box.h"

#include <string>

#include "sys/console.h"

namespace vn_sys {

// No boxes here: the text goes to standard error and questions are answered
// with the safe answer (Cancel, No).
bool show_box(std::string_view text, bool /*warning_sound*/, BoxKind kind) {
  write_stderr(std::string(text) + "\n");
  return kind == BoxKind::Ok;
}

}  // namespace vn_sys
