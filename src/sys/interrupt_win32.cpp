#include "sys/interrupt.h"

#include <windows.h>

namespace vn_sys {
namespace {

std::atomic<std::atomic<bool>*> g_flag{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  if (auto* flag = g_flag.load()) flag->store(true);
  // After closing the console the system ends the process as soon as this
  // returns (and after a few seconds anyway). Not returning gives the work
  // that time to stop at its checkpoint and end the process itself, lock
  // released and log closed. (Log-off and shutdown reach a program with
  // user32 through its windows instead; they are kept here for any other.)
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void set_flag_on_console_events(std::atomic<bool>& flag) {
  g_flag.store(&flag);
  // A parent that started us in a new process group turned Ctrl+C off.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace vn_sys
