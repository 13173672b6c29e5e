/*
 * Turns the oldest queued OpenSSL error into text.
 */
#include "sys/openssl_error_posix.h"

#include <openssl/err.h>

namespace vn_sys {

std::string take_openssl_error(const char* otherwise) {
  const unsigned long code = ERR_get_error();
  // Drops the newer entries too, so a later failure cannot report them as its own.
  ERR_clear_error();
  if (code == 0) return otherwise;
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buffer[256] = {};
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace vn_sys
