/*
 * Reads and changes the process environment through the C library. Names are copied into a
 * std::string first, because a string_view need not end in a zero byte.
 */
#include "sys/env.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vn_sys {

std::optional<OsString> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, as a later setenv may invalidate the pointer.
  return OsString(value);
}

void set_env_var(std::string_view name, const std::optional<OsString>& value) {
  if (value) {
    setenv(std::string(name).c_str(), value->c_str(), 1);
  } else {
    unsetenv(std::string(name).c_str());
  }
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace vn_sys
