#include "sys/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace vn_sys {

bool open_in_browser(std::string_view url) {
  // xdg-open picks the desktop's browser. It is started without a shell, so
  // nothing in the address is interpreted, and it is not waited for: some
  // desktops keep it running as long as the browser runs.
  std::string program = "xdg-open";
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Collect its exit status whenever it comes, so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace vn_sys
