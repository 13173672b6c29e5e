// The volume a folder lies on: its name as a person knows it and the room
// left on it, for a check before a run writes gigabytes.
#pragma once

#include <cstdint>
#include <filesystem>

#include "sys/file.h"

namespace vn_sys {

struct VolumeSpace {
  // Windows: the volume's root ("C:\"); POSIX: the mount point of the file
  // system that holds the folder.
  std::filesystem::path volume;
  // Bytes this user may still write there (quotas and reserved blocks
  // already taken off).
  std::uint64_t free = 0;
  // Whether a file there can get a second name (hard links); where not,
  // the update copies what it would link.
  bool hard_links = true;
};

// The volume of an existing folder, or the system's error.
[[nodiscard]] Result<VolumeSpace> volume_space(const std::filesystem::path& folder);

}  // namespace vn_sys
