// Room on the disk before a download: a run that would fill the volume
// half-way through is refused before it fetches anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "update/fetch/fetch_config.h"
#include "update/fetch/update_error.h"
#include "update/manifest.h"

namespace vn_update {

namespace fs = std::filesystem;

// What a run that writes `bytes` needs free: the bytes, and a margin for
// the logs, install.json and the system's own files, so that the game and
// the system still have room once the run is done.
[[nodiscard]] std::uint64_t with_margin(std::uint64_t bytes);

// Bytes still to come for the objects of `entries` (each object once, by
// its packed size): less what the downloads folder holds of them already.
[[nodiscard]] std::uint64_t download_bytes(const fs::path& root, std::span<const FileEntry> entries);

// Bytes of the files themselves (each entry, as each is written).
[[nodiscard]] std::uint64_t file_bytes(std::span<const FileEntry> entries);

// NoRoom when `writes` bytes with their margin do not fit on the volume of
// the install folder, counting `unlinked` bytes more where the volume has
// no hard links (files kept from installed versions are copied then).
// Nothing when they fit (logged) or when the free space cannot be read
// (logged: the run goes on unchecked).
[[nodiscard]] std::optional<UpdateError::NoRoom> check_room(const fs::path& root, std::uint64_t writes,
                                                            std::uint64_t unlinked,
                                                            const VolumeSpaceOf& volume_space);

}  // namespace vn_update
