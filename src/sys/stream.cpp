/*
 * Supplies the default wait for streams without their own.
 */
#include "sys/stream.h"

#include <thread>

namespace vn_sys {

// Zero or negative `most` does not sleep.
void Stream::wait_until_ready(std::chrono::milliseconds most) { std::this_thread::sleep_for(most); }

}  // namespace vn_sys
