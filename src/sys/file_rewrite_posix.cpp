/*
 * Rewrites an open file in place, so its descriptor and any lock stay.
 */
#include <unistd.h>

#include "sys/file.h"

namespace vn_sys {

Result<void> File::replace_content(const void* data, std::size_t size) {
  // ftruncate leaves the position alone, hence the seek.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0 || ::ftruncate(fd_.get(), 0) != 0) {
    return std::unexpected(SysError::last());
  }
  return write_all(data, size);
}

}  // namespace vn_sys
