// The command line: arguments separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  vn_sys::OsArgs args;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto parsed = vn_launcher::parse_command_line(args);
  if (parsed && parsed->all_args != args) __builtin_trap();
  (void)vn_launcher::quiet_requested(args);
  // The console twin's --quiet in front changes nothing else: the same
  // arguments are accepted, and they are quiet.
  const auto quiet = vn_launcher::parse_command_line(vn_launcher::with_quiet(args));
  if (quiet.has_value() != parsed.has_value() || (quiet && !quiet->quiet)) __builtin_trap();
  // A relaunch drops a handed-over handle and is still accepted without it.
  if (parsed) {
    const auto dropped = vn_launcher::parse_command_line(vn_launcher::without_option(args, "--after-handle"));
    if (!dropped || dropped->after_handle || dropped->after_pid != parsed->after_pid) __builtin_trap();
  }
  return 0;
}
