// Opening the maker's download page, offered when the game cannot be
// installed on this PC.
#pragma once

#include <functional>
#include <string_view>

namespace vn_launcher {

// Whether `address` may be handed to the browser: "https://" exactly, a host
// part that is not empty, and no white space, control character or double
// quote anywhere (the shell would read those as the end of the address or as
// more arguments).
[[nodiscard]] bool is_download_address(std::string_view address);

// Opens an acceptable address with `open` (the system's browser by default).
// Returns whether that worked; neither a refused address nor a failed opening
// is the run's concern.
[[nodiscard]] bool open_download_page(std::string_view address);
[[nodiscard]] bool open_download_page(std::string_view address,
                                      const std::function<bool(std::string_view)>& open);

}  // namespace vn_launcher
