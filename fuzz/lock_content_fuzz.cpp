// The holder's line in update.lock, written by whichever process held it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/lock.h"

// Parses any bytes, writes the pid and time found back as text, and traps unless that text parses
// to the same pair.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto content = vn_update::parse_lock_content(bytes);
  // lock_content needs both values, so input lacking either only exercises the parser.
  if (content.pid && content.time_ms) {
    const auto again =
        vn_update::parse_lock_content(vn_update::lock_content(*content.pid, *content.time_ms));
    if (again.pid != content.pid || again.time_ms != content.time_ms) __builtin_trap();
  }
  return 0;
}
