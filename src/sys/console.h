// Standard output and error of a program that has no console of its own.
#pragma once

#include <string_view>

namespace vn_sys {

// True when text written to standard output or error can reach someone: the
// process was given a standard output or error handle, or attaching to the
// parent process's console worked. Called first thing in a run: on POSIX it
// also makes a write to a pipe whose reader is gone fail (and be ignored)
// instead of ending the process with SIGPIPE.
[[nodiscard]] bool prepare_console();

// Lets go of a console that prepare_console attached to: a program with a
// window of its own must not end with the console's Ctrl+C or closing.
// Nothing on POSIX.
void release_console();

// True when this process shows a console window (GetConsoleWindow); on
// POSIX, when standard output is a terminal. A program started from here
// then shares that window instead of needing CREATE_NO_WINDOW.
[[nodiscard]] bool has_console_window();

// False when the process's window station shows nothing to anyone (a
// scheduled task run without a logged-on user): a box there would wait
// for an answer nobody can give. True where the system cannot say.
[[nodiscard]] bool desktop_is_visible();

// True when standard error is a terminal (a console on Windows), where a
// line that redraws itself shows progress; a file or a pipe would keep every
// redraw.
[[nodiscard]] bool stderr_is_terminal();

// Write UTF-8 text whole; errors are ignored (nobody is left to tell).
void write_stdout(std::string_view utf8);
void write_stderr(std::string_view utf8);

}  // namespace vn_sys
