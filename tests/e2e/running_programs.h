// Finding processes by their program file, for tests that must wait for a
// process they did not start (the uninstall's temporary copy, started by the
// launcher under test), and ending those that will not end by themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vn_e2e {

// The ids of the live processes started from `program`. On Windows the
// program is matched by its file name alone (all the system lists), on
// Linux by its full path; a process that has ended but was not yet reaped
// is not listed.
[[nodiscard]] std::vector<std::uint32_t> processes_running(const std::filesystem::path& program);

// Ends the process with that id at once (SIGKILL; TerminateProcess): for a
// test's own leftovers that will not end by themselves. False when it could
// not be opened or ended.
bool end_process(std::uint32_t id);

}  // namespace vn_e2e
