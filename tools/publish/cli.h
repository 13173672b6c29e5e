// publish's command line: the arguments, the usage text and the run from
// arguments to exit code.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "publish.h"
#include "sys/os_string.h"

namespace publish {

struct Command {
  bool help = false;  // --help: print the usage and nothing else
  Request request;
};

// The arguments without the program name; the error is the text shown
// after "publish: ".
[[nodiscard]] std::expected<Command, std::string> parse_arguments(const vn_sys::OsArgs& args);

[[nodiscard]] std::string_view usage();

inline constexpr int k_exit_done = 0;
inline constexpr int k_exit_failed = 1;

struct Outcome {
  int exit_code = k_exit_done;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses, publishes and says how it went.
[[nodiscard]] Outcome run(const vn_sys::OsArgs& args);

}  // namespace publish
