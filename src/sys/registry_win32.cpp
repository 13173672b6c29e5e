/*
 * Reads, writes and deletes registry data below HKEY_CURRENT_USER through the Win32 calls. Paths,
 * names and texts are converted from UTF-8 to UTF-16 on the way in, and text that is read goes
 * back to UTF-8. create_for_user returns an object that owns the open key, and the two setters
 * write through that handle; reading and removing take a path instead and need no open
 * RegistryKey. Any status but ERROR_SUCCESS leaves as a SysError.
 */
#include "sys/registry.h"

#include <windows.h>

#include <vector>

#include "sys/os_string.h"

namespace vn_sys {
namespace {

// Registry functions return their error code directly and do not set GetLastError, so the status
// has to be passed in.
std::unexpected<SysError> failed(LSTATUS status) {
  return std::unexpected(SysError::from_code(static_cast<std::uint32_t>(status)));
}

}  // namespace

void RegistryKeyTraits::close(Value value) noexcept { RegCloseKey(static_cast<HKEY>(value)); }

std::expected<RegistryKey, SysError> RegistryKey::create_for_user(std::string_view key_path) {
  const std::wstring path = from_utf8(key_path);
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return failed(status);
  // From here on the UniqueAny owns the handle and closes it through RegistryKeyTraits.
  return RegistryKey(UniqueAny<RegistryKeyTraits>(key));
}

std::expected<void, SysError> RegistryKey::set_text(std::string_view name, std::string_view text) {
  const std::wstring wide_name = from_utf8(name);
  const std::wstring data = from_utf8(text);
  // The size is in bytes and includes the terminating zero: "Varnel" has 6 units, so (6 + 1) * 2 =
  // 14.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const LSTATUS status =
      RegSetValueExW(static_cast<HKEY>(key_.get()), wide_name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) return failed(status);
  return {};
}

std::expected<void, SysError> RegistryKey::set_number(std::string_view name,
                                                      std::uint32_t number) {
  const std::wstring wide_name = from_utf8(name);
  const DWORD data = number;  // x86 and ARM Windows are little-endian, as REG_DWORD is
  const LSTATUS status = RegSetValueExW(static_cast<HKEY>(key_.get()), wide_name.c_str(), 0,
                                        REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                        sizeof data);
  if (status != ERROR_SUCCESS) return failed(status);
  return {};
}

std::expected<RegistryValue, SysError> read_user_value(std::string_view key_path,
                                                       std::string_view name) {
  const std::wstring path = from_utf8(key_path);
  const std::wstring wide_name = from_utf8(name);
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this call only asks for the type and size. The two flags make a value of any
  // other type, such as REG_BINARY, fail here.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), wide_name.c_str(),
                                RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return failed(status);
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof number;
    status = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), wide_name.c_str(), RRF_RT_REG_DWORD,
                          nullptr, &number, &size);
    if (status != ERROR_SUCCESS) return failed(status);
    return static_cast<std::uint32_t>(number);
  }
  // One unit more than reported, all zeros, so the text ends even when the
  // stored data carries no terminating zero; it ends at its first zero.
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  // The call reads this as the room in bytes and then overwrites it. A value that has outgrown the
  // buffer since the first call fails with ERROR_MORE_DATA.
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  status = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr,
                        text.data(), &size);
  if (status != ERROR_SUCCESS) return failed(status);
  text.back() = L'\0';
  return to_utf8_lossy(std::wstring(text.data()));
}

std::expected<void, SysError> remove_user_key(std::string_view key_path) {
  const std::wstring path = from_utf8(key_path);
  // A plain RegDeleteKeyExW would refuse a key that still has sub-keys.
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  if (status != ERROR_SUCCESS) return failed(status);
  return {};
}

}  // namespace vn_sys
