#include "sys/session_end.h"

namespace vn_sys {

// No window system: signals stand for the end of the session (interrupt.h).
struct SessionEndWindow::State {};

SessionEndWindow::SessionEndWindow(SessionEndClient& /*client*/) {}
SessionEndWindow::~SessionEndWindow() = default;
std::uintptr_t SessionEndWindow::window() const { return 0; }

}  // namespace vn_sys
