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
  return 0;
}
