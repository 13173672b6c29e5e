/*
 * Builds temporary names and ties the removal of a temporary file to whether its rename succeeded.
 */
#include "temp_file.h"

#include <string>

#include "sys/file.h"
#include "update/hash.h"

namespace publish {

fs::path temp_name(const fs::path& path, std::string_view tag) {
  fs::path temp = path;
  if (!tag.empty()) temp += "." + std::string(tag);
  temp += ".tmp";
  return temp;
}

TempFile::~TempFile() {
  if (!path_.empty()) (void)vn_sys::remove_file(path_);
}

std::expected<void, vn_update::Error> rename_into_place(TempFile& temp, const fs::path& path,
                                                        std::chrono::milliseconds budget) {
  auto renamed = vn_update::rename_with_retries(temp.path(), path, budget);
  if (!renamed) return std::unexpected(renamed.error().error());
  // Comes only after the rename succeeded: released earlier, a failed rename would leave the
  // temporary file behind.
  temp.release();
  return {};
}

}  // namespace publish
