// Finding processes by their program file, for tests that must wait for a
// process they did not start (the uninstall's temporary copy, started by the
// launcher under test).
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

}  // namespace vn_e2e
