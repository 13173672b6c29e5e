/*
 * Brings one object into the output folder, or finds that it is already there. make_object first
 * proves an existing object by unpacking it; when that fails or none exists, the caller's pack
 * function writes a temporary file, which is renamed to the final name only once it is complete.
 */
#include "make_object.h"

#include <algorithm>

#include "pack.h"
#include "sys/file.h"
#include "temp_file.h"

namespace publish {

vn_update::Error changed_while_published(const fs::path& source) {
  return vn_update::Error(vn_sys::path_text(source) +
                          " changed while it was published: publish again once the build stays as it is");
}

unsigned object_makers(const Request& request, std::size_t jobs) {
  constexpr std::size_t k_at_once = 8;
  const std::size_t wanted = request.workers != 0 ? request.workers : k_at_once;
  // With no workers set and 3 jobs this gives min(8, 3) = 3; with 0 jobs the outer max still gives
  // 1.
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, jobs)));
}

std::expected<Made, vn_update::Error> make_object(const Request& request, const std::string& sha256,
                                                  std::uint64_t bytes, std::string_view temp_tag,
                                                  const PackInto& pack) {
  const fs::path object = object_path(request.output_folder, sha256);
  bool there = false;
  if (const auto info = vn_sys::file_info(object); info && info->kind == vn_sys::EntryKind::File) {
    auto whole = packed_size_if_whole(object, bytes, sha256);
    if (!whole) return std::unexpected(std::move(whole.error()));
    // An object that is whole is left untouched, so publishing the same content again writes
    // nothing for it.
    if (*whole) return Made{**whole, false, false};
    there = true;
  }
  if (request.dry_run) {
    // The empty path makes the pack function measure without writing, so a dry run reports the
    // real packed size.
    auto packed = pack(fs::path());
    if (!packed) return std::unexpected(std::move(packed.error()));
    return Made{*packed, true, there};
  }
  TempFile temp(temp_name(object, temp_tag));
  auto packed = pack(temp.path());
  if (!packed) return std::unexpected(std::move(packed.error()));
  if (auto renamed = rename_into_place(temp, object, request.rename_budget); !renamed) {
    return std::unexpected(std::move(renamed.error()));
  }
  return Made{*packed, true, there};
}

}  // namespace publish
