// The launcher's log: logs/launcher.log under the root, with the two runs
// before it in launcher.1.log and launcher.2.log. Every module writes to it
// through vn_update::log; lines look like "[    2.345s] INFO  root ...".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "update/log.h"

namespace vn_launcher {

// The moment the run started; every line counts its seconds from it.
using LogClock = std::chrono::steady_clock;

// Creates the logs folder with its parents, moves the older logs one place
// on (their errors are ignored: when launcher.log cannot move, this run
// appends to it), opens launcher.log for appending, shared for read and
// write so other launchers can log too, and installs it as the log
// sink recording ERROR, WARN and INFO. Gives the error of the folder or of
// the open; then nothing is installed.
[[nodiscard]] std::expected<void, vn_sys::SysError> open_log(const std::filesystem::path& logs_folder,
                                                             LogClock::time_point start);

// Removes the sink and closes the file; lines logged later are dropped. Each
// line has already reached the system when it was logged, so nothing is lost
// by a run that ends without this.
void close_log();

// "[{seconds}s] {level} {message}\n": seconds with three decimals, at least 9
// characters wide and right-aligned; the level name padded to 5.
[[nodiscard]] std::string format_log_line(std::chrono::nanoseconds since_start,
                                          vn_update::log::Level level, std::string_view message);

}  // namespace vn_launcher
