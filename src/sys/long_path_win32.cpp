#include "sys/long_path_win32.h"

#include <windows.h>

#include <algorithm>

namespace vn_sys {
namespace {

constexpr std::size_t kLongFrom = 248;

// GetFullPathNameW: separators made backslashes, "." and ".." resolved,
// relative paths put under the current folder. Touches no disk.
bool full_form(const std::wstring& path, std::wstring& full) {
  full.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return false;
    if (length < full.size()) {
      full.resize(length);
      return true;
    }
    full.resize(std::max<std::size_t>(length, full.size() + 1));
  }
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(LR"(\\?\)") || given.starts_with(LR"(\\.\)")) return given;
  std::wstring full;
  if (!full_form(given, full) || full.size() < kLongFrom) return given;
  if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return given;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

}  // namespace vn_sys
