// The launcher's own version, as the program file carries it.
#pragma once

#include <string_view>

namespace vn_update {

// "1.0.14", read from the version marker that is kept in the program file.
[[nodiscard]] std::string_view own_version();

}  // namespace vn_update
