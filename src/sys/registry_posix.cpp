/*
 * Stands in for the registry on systems that have none: every call ignores its arguments and fails
 * with the same error, which carries a text but no system code.
 */
#include "sys/registry.h"

#include "sys/unavailable.h"

namespace vn_sys {
namespace {

// Returning std::unexpected lets one helper serve all the result types below, since it converts to
// any std::expected with a SysError.
std::unexpected<SysError> not_available() {
  return std::unexpected(SysError::without_code(std::string(k_not_available)));
}

}  // namespace

std::expected<RegistryKey, SysError> RegistryKey::create_for_user(std::string_view) {
  return not_available();
}

std::expected<void, SysError> RegistryKey::set_text(std::string_view, std::string_view) {
  return not_available();
}

std::expected<void, SysError> RegistryKey::set_number(std::string_view, std::uint32_t) {
  return not_available();
}

std::expected<RegistryValue, SysError> read_user_value(std::string_view, std::string_view) {
  return not_available();
}

std::expected<void, SysError> remove_user_key(std::string_view) { return not_available(); }

}  // namespace vn_sys
