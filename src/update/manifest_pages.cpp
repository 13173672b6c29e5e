/*
 * Builds a file entry from a page's reference, leaving its chunks unset; index 0 gives "page 1 of
 * the file list".
 */
#include "update/manifest_pages.h"

#include <string>

namespace vn_update {

FileEntry page_object_entry(const PageRef& page, std::size_t index) {
  return FileEntry{.path = "page " + std::to_string(index + 1) + " of the file list", .bytes = page.bytes, .sha256 = page.sha256,
                   .packed = page.packed};
}

}  // namespace vn_update
