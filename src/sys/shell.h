// Handing things to the desktop shell.
#pragma once

#include <string_view>

namespace vn_sys {

// Opens a web address (UTF-8) in the user's browser. True when the shell
// took it; the browser itself may still fail later. Check the address first:
// the shell opens whatever it is given.
[[nodiscard]] bool open_in_browser(std::string_view url);

}  // namespace vn_sys
