#include "sys/handle.h"

#include <unistd.h>

namespace vn_sys {

// Linux releases the descriptor even when close reports EINTR; closing again
// could hit a descriptor another thread has just been given.
void FdTraits::close(Value value) noexcept { ::close(value); }

}  // namespace vn_sys
