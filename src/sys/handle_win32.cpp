/*
 * Closes handles for UniqueHandle, whose reset filters out both empty values first.
 */
#include "sys/handle.h"

#include <windows.h>

namespace vn_sys {

void HandleTraits::close(Value value) noexcept { CloseHandle(value); }

}  // namespace vn_sys
