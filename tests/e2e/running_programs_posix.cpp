/*
 * Scans the numeric folders of /proc, compares each one's exe link with the resolved program path,
 * and ends a process by its id with SIGKILL.
 */
#include "running_programs.h"

#include <signal.h>

#include <string>
#include <system_error>

namespace vn_e2e {

std::vector<std::uint32_t> processes_running(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The kernel's exe links hold resolved paths, so a program given through a symlink would not
  // match without this.
  const fs::path wanted = fs::weakly_canonical(program, ec);
  std::vector<std::uint32_t> ids;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // A zombie has no program any more: the link cannot be read.
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe == wanted) ids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  return ids;
}

bool end_process(std::uint32_t id) { return ::kill(static_cast<pid_t>(id), SIGKILL) == 0; }

}  // namespace vn_e2e
