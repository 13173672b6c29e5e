// Console control events (Ctrl+C, Ctrl+Break, closing the console; on POSIX
// SIGINT, SIGTERM and SIGHUP) turned into a flag. Windows tells a program
// that loads user32, as the launcher does, of log-off and shutdown through
// its windows only (session_end.h), never through the console.
#pragma once

#include <atomic>

namespace vn_sys {

// From now on every such event sets `flag` and is reported as handled, so
// the process is not ended and its work stops at its next checkpoint. The
// flag must live until the process ends.
void set_flag_on_console_events(std::atomic<bool>& flag);

}  // namespace vn_sys
