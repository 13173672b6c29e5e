/*
 * Reads and changes the process environment through the wide-character API, converting names from
 * UTF-8.
 */
#include "sys/env.h"

#include <windows.h>

namespace vn_sys {

std::optional<OsString> env_var(std::string_view name) {
  const std::wstring wide_name = from_utf8(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;  // unset (an empty value needs 1)
  std::wstring value(needed, L'\0');
  // The first call counted the terminator, this one does not: "abc" gives 4, then 3. A result of
  // `needed` or more means the value grew in between.
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return value;
}

void set_env_var(std::string_view name, const std::optional<OsString>& value) {
  SetEnvironmentVariableW(from_utf8(name).c_str(), value ? value->c_str() : nullptr);
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace vn_sys
