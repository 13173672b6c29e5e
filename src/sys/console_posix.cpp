#include "sys/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vn_sys {
namespace {

void write_to(int fd, std::string_view utf8) {
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool prepare_console() {
  // A reader that went away (`Varnel.exe --quiet | head -1`) must not end
  // the run: the write fails with EPIPE instead, and is ignored like any
  // other failed write. Started programs get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  return fcntl(STDOUT_FILENO, F_GETFD) != -1 || fcntl(STDERR_FILENO, F_GETFD) != -1;
}

void release_console() {}

bool has_console_window() { return isatty(STDOUT_FILENO) == 1; }

// The terminal stand-in of the plate prints like quiet mode anyway.
bool desktop_is_visible() { return true; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void write_stdout(std::string_view utf8) { write_to(STDOUT_FILENO, utf8); }
void write_stderr(std::string_view utf8) { write_to(STDERR_FILENO, utf8); }

}  // namespace vn_sys
