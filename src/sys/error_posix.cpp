#include "sys/error.h"

#include <cerrno>
#include <cstring>

namespace vn_sys {

SysError SysError::last() { return from_code(static_cast<std::uint32_t>(errno)); }

SysError SysError::from_code(std::uint32_t code) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return SysError(code, text);
}

bool SysError::is_not_found() const { return code_ == ENOENT || code_ == ENOTDIR; }

// EBUSY stands for the sharing violation of a file held open without delete
// sharing (see the file layer); EACCES and EPERM for access denied.
bool SysError::is_access_trouble() const {
  // ETXTBSY: a running program opened for writing, the sharing violation
  // Windows gives for the same.
  return code_ == EACCES || code_ == EPERM || code_ == EBUSY || code_ == ETXTBSY;
}

bool SysError::is_interrupted() const { return code_ == EINTR; }

bool SysError::is_already_exists() const { return code_ == EEXIST; }

}  // namespace vn_sys
