#include "sys/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>


namespace vn_sys {

Result<VolumeSpace> volume_space(const std::filesystem::path& folder) {
  struct statvfs fs_stat{};
  if (::statvfs(folder.c_str(), &fs_stat) != 0) return std::unexpected(SysError::last());
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(SysError::last());
  // The mount point is the highest folder above that is still on the same
  // device.
  std::filesystem::path mount = folder;
  if (auto full = full_path(folder)) mount = *full;
  while (mount.has_relative_path()) {
    struct stat above{};
    if (::stat(mount.parent_path().c_str(), &above) != 0 || above.st_dev != st.st_dev) break;
    mount = mount.parent_path();
  }
  return VolumeSpace{mount, static_cast<std::uint64_t>(fs_stat.f_bavail) * fs_stat.f_frsize, true};
}

}  // namespace vn_sys
