// Environment variables and the process's own identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/os_string.h"

namespace vn_sys {

// The variable's value as the system holds it; nothing when it is unset.
[[nodiscard]] std::optional<OsString> env_var(std::string_view name);
// Sets the variable, or removes it when `value` is nothing (tests, children).
void set_env_var(std::string_view name, const std::optional<OsString>& value);

[[nodiscard]] std::uint32_t current_process_id();

}  // namespace vn_sys
