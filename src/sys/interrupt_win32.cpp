#include "sys/interrupt.h"

#include <windows.h>

namespace vn_sys {
namespace {

std::atomic<std::atomic<bool>*> g_flag{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD /*event*/) {
  if (auto* flag = g_flag.load()) flag->store(true);
  return TRUE;
}

}  // namespace

void set_flag_on_console_events(std::atomic<bool>& flag) {
  g_flag.store(&flag);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace vn_sys
