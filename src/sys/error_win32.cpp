#include "sys/error.h"

#include <windows.h>

#include "sys/os_string.h"

namespace vn_sys {

SysError SysError::last() { return from_code(GetLastError()); }

SysError SysError::from_code(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.pop_back();
    }
    message = to_utf8_lossy(text);
  } else {
    message = "Unknown error";
  }
  if (buffer != nullptr) LocalFree(buffer);
  return SysError(code, std::move(message));
}

bool SysError::is_not_found() const {
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}

bool SysError::is_access_trouble() const {
  return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_SHARING_VIOLATION ||
         code_ == ERROR_LOCK_VIOLATION;
}

bool SysError::is_interrupted() const { return code_ == ERROR_OPERATION_ABORTED; }

bool SysError::is_already_exists() const {
  return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS;
}

}  // namespace vn_sys
