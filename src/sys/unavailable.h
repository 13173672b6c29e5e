// The error text of the stand-ins for Windows shell facilities (links,
// registry) on systems that have none.
#pragma once

#include <string_view>

namespace vn_sys {

inline constexpr std::string_view k_not_available = "not available on this system";

}  // namespace vn_sys
