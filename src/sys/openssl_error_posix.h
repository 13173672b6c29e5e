// OpenSSL's reasons for a failure, for the error values of the POSIX side.
#pragma once

#include <string>

namespace vn_sys {

// The oldest error in the thread's queue, in OpenSSL's words (`otherwise`
// when the queue is empty), and an empty queue afterwards.
[[nodiscard]] std::string take_openssl_error(const char* otherwise);

}  // namespace vn_sys
