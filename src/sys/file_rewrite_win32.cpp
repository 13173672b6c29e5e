/*
 * Rewrites an open file in place through the handle it already has.
 */
#include <windows.h>

#include "sys/file.h"

namespace vn_sys {

Result<void> File::replace_content(const void* data, std::size_t size) {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the move to the start comes first.
  if (!SetFilePointerEx(handle_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_.get())) {
    return std::unexpected(SysError::last());
  }
  return write_all(data, size);
}

}  // namespace vn_sys
