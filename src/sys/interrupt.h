// Console control events (Ctrl+C, Ctrl+Break, closing the console, log-off,
// shutdown; on POSIX SIGINT, SIGTERM and SIGHUP) turned into a flag.
#pragma once

#include <atomic>

namespace vn_sys {

// From now on every such event sets `flag` and is reported as handled, so
// the process is not ended and its work stops at its next checkpoint. The
// flag must live until the process ends.
void set_flag_on_console_events(std::atomic<bool>& flag);

}  // namespace vn_sys
