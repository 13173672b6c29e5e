// The fixed texts of the launcher's command line.
#pragma once

#include <string>
#include <string_view>

#include "launcher/default_base.h"

namespace vn_launcher {

// The built-in website, used when neither the command line, the environment
// nor install.json names one: the build's VARNEL_DEFAULT_BASE (https,
// ending with "/"; https://download.varnel.example/downloads/ unless the
// maker names their own).
inline constexpr std::string_view k_default_base = k_built_in_base;

// "Varnel.exe {version}" and a line feed.
[[nodiscard]] std::string version_line();

// The usage text, 23 lines without a final line feed.
[[nodiscard]] std::string usage_text();

// "Varnel.exe: {error}", a blank line and the usage text.
[[nodiscard]] std::string rejection_text(std::string_view error);

}  // namespace vn_launcher
