#include "sys/prompt.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/console.h"

namespace vn_sys {
namespace {

// One line typed on standard input, without its line feed; what was typed so
// far when the input ends or fails.
std::string read_line() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

// The first letter typed decides; anything else is the safe answer.
bool typed_true_answer(std::string_view line, char answer) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;
  const char c = line[first];
  return c == answer || c == answer - ('a' - 'A');
}

}  // namespace

bool prompt(std::string_view text, bool /*warning_sound*/, BoxKind kind) {
  if (kind == BoxKind::Ok) {
    write_stdout(std::string(text) + "\n");
    return true;
  }
  if (isatty(STDIN_FILENO) != 1) {
    write_stdout(std::string(text) + "\n");
    return false;
  }
  const bool retry = kind == BoxKind::RetryCancel;
  write_stdout(std::string(text) + (retry ? " [r/C] " : " [y/N] "));
  return typed_true_answer(read_line(), retry ? 'r' : 'y');
}

bool progress_as_lines() { return true; }

}  // namespace vn_sys
