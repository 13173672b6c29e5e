// sitecheck's command line: the arguments, the usage text and the run from
// arguments to exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/os_string.h"

namespace sitecheck {

[[nodiscard]] std::string_view usage();

struct Outcome {
  int exit_code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The arguments without the program name. Exit codes as the launcher's: 0 the
// site is right, 1 a bad command line, 2 the site cannot be reached, 4 a file
// of the site is not right, 7 this PC's temporary folder cannot be written.
[[nodiscard]] Outcome run(const vn_sys::OsArgs& args);

}  // namespace sitecheck
