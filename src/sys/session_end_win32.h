// The one answer of the launcher's windows (the plate, quiet mode's hidden
// window) to the end of the session.
#pragma once

#include <windows.h>

#include "sys/session_end.h"

namespace vn_sys {

// Answers WM_QUERYENDSESSION and WM_ENDSESSION for `client`; true when
// `message` was one of them, its result in `result`. A held end gets its
// reason (ShutdownBlockReasonCreate) on `window`; end_session_hold_over
// drops it, as the window goes.
[[nodiscard]] bool answer_session_end(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                      SessionEndClient& client, LRESULT& result);
void end_session_hold_over(HWND window);

}  // namespace vn_sys
