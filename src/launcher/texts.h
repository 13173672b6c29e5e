// The fixed texts of the launcher's command line.
#pragma once

#include <string>
#include <string_view>

namespace vn_launcher {

// The built-in website, used when neither the command line, the environment
// nor install.json names one.
inline constexpr std::string_view k_default_base = "https://download.varnel.example/downloads/";

// "Varnel.exe {version}" and a line feed.
[[nodiscard]] std::string version_line();

// The usage text, 22 lines without a final line feed.
[[nodiscard]] std::string usage_text();

// "Varnel.exe: {error}", a blank line and the usage text.
[[nodiscard]] std::string rejection_text(std::string_view error);

}  // namespace vn_launcher
