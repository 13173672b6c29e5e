// Keys and values under HKEY_CURRENT_USER, the part of the registry an
// ordinary user may write. Key paths and value names are UTF-8, below
// HKEY_CURRENT_USER, with "\" between the parts. Elsewhere than on Windows
// every function fails with "not available on this system".
//
// Each function gives the value on success and the system's error on
// failure; nothing here logs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "sys/error.h"
#include "sys/handle.h"

namespace vn_sys {

#ifdef _WIN32
// An open registry key (HKEY); RegCloseKey when it goes.
struct RegistryKeyTraits {
  using Value = void*;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept { return value != nullptr; }
  static void close(Value value) noexcept;
};
#endif

// A key opened for writing values; closed when it goes. Move-only.
class RegistryKey {
 public:
  // Creates the key and its missing parents, or opens the existing one
  // (RegCreateKeyExW, non-volatile, KEY_WRITE, default security).
  [[nodiscard]] static std::expected<RegistryKey, SysError> create_for_user(
      std::string_view key_path);

  // REG_SZ: UTF-16 with its terminating zero.
  [[nodiscard]] std::expected<void, SysError> set_text(std::string_view name,
                                                       std::string_view text);
  // REG_DWORD: four bytes, little-endian.
  [[nodiscard]] std::expected<void, SysError> set_number(std::string_view name,
                                                         std::uint32_t number);

 private:
#ifdef _WIN32
  explicit RegistryKey(UniqueAny<RegistryKeyTraits> key) : key_(std::move(key)) {}
  UniqueAny<RegistryKeyTraits> key_;
#endif
};

// A value that is REG_SZ (as UTF-8, what does not convert replaced, cut at
// its first zero) or REG_DWORD.
using RegistryValue = std::variant<std::string, std::uint32_t>;

// Reads one value (RegGetValueW). A missing key or value is an error for
// which SysError::is_not_found holds; a value of another type is an error
// too.
[[nodiscard]] std::expected<RegistryValue, SysError> read_user_value(std::string_view key_path,
                                                                     std::string_view name);

// Deletes the key with all its values and sub-keys (RegDeleteTreeW). A
// missing key is an error for which SysError::is_not_found holds.
[[nodiscard]] std::expected<void, SysError> remove_user_key(std::string_view key_path);

}  // namespace vn_sys
