#include "update/room.h"

#include <set>
#include <string>

#include "update/log.h"
#include "update/stage_paths.h"
#include "update/store.h"

namespace vn_update {
namespace {

constexpr std::uint64_t k_fixed_margin = 64ull << 20;

std::uint64_t on_disk(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info && info->kind == vn_sys::EntryKind::File ? info->size : 0;
}

}  // namespace

std::uint64_t with_margin(std::uint64_t bytes) { return bytes + bytes / 100 + k_fixed_margin; }

std::uint64_t download_bytes(const fs::path& root, std::span<const FileEntry> entries) {
  std::set<std::string> seen;
  std::uint64_t sum = 0;
  for (const FileEntry& entry : entries) {
    if (!seen.insert(entry.sha256).second) continue;
    const fs::path object = object_path(root, entry.sha256);
    fs::path part = object;
    part += ".part";
    const std::uint64_t there = std::max(on_disk(object), on_disk(part));
    sum += entry.packed - std::min(entry.packed, there);
  }
  return sum;
}

std::uint64_t file_bytes(std::span<const FileEntry> entries) {
  std::uint64_t sum = 0;
  for (const FileEntry& entry : entries) sum += entry.bytes;
  return sum;
}

std::optional<UpdateError::NoRoom> check_room(const fs::path& root, std::uint64_t writes,
                                              std::uint64_t unlinked, const VolumeSpaceOf& volume_space) {
  const auto space = volume_space(root);
  if (!space) {
    log::warn("the free space of " + stage_paths::shown(root) + " could not be read (" + space.error().text() +
              "): not checked");
    return std::nullopt;
  }
  const std::string volume = vn_sys::path_text(space->volume);
  if (!space->hard_links) writes += unlinked;
  const std::uint64_t need = with_margin(writes);
  if (need <= space->free) {
    log::info("room on " + volume + ": " + std::to_string(writes) + " bytes to write, " +
              std::to_string(space->free) + " bytes free");
    return std::nullopt;
  }
  return UpdateError::NoRoom{volume, need, space->free};
}

}  // namespace vn_update
