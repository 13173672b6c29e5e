#include <windows.h>

#include <string>

#include "sys/long_path_win32.h"
#include "sys/volume.h"

namespace vn_sys {

Result<VolumeSpace> volume_space(const std::filesystem::path& folder) {
  const std::wstring path = system_path(folder);
  ULARGE_INTEGER for_caller{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &for_caller, nullptr, nullptr)) {
    return std::unexpected(SysError::last());
  }
  // A root is never longer than the path it is the root of.
  std::wstring root(path.size() + 2, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return std::unexpected(SysError::last());
  }
  root.resize(wcslen(root.c_str()));
  DWORD flags = 0;
  // Without the flags the volume is taken to link; the update copies what
  // a link refuses anyway.
  const bool known = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  // A long path's root comes back with the \\?\ prefix, which a person does
  // not write.
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view prefix = L"\\\\?\\";
  if (std::wstring_view(root).starts_with(unc)) {
    root.replace(0, unc.size(), L"\\\\");
  } else if (std::wstring_view(root).starts_with(prefix)) {
    root.erase(0, prefix.size());
  }
  return VolumeSpace{std::filesystem::path(root), for_caller.QuadPart,
                     !known || (flags & FILE_SUPPORTS_HARD_LINKS) != 0};
}

}  // namespace vn_sys
