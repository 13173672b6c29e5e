/*
 * Tries the removal once and turns its result into silence or one warning, so the caller gets no
 * status.
 */
#include "update/http/remove_quietly.h"

#include "sys/file.h"
#include "update/log.h"

namespace vn_update {

void remove_quietly(const std::filesystem::path& path) {
  const auto removed = vn_sys::remove_file(path);
  if (removed || removed.error().is_not_found()) return;
  log::warn(vn_sys::path_text(path) + " could not be removed: " + removed.error().text());
}

}  // namespace vn_update
