// The launcher copy in an install folder, which shortcuts and the Apps &
// features entry start.
#pragma once

#include <filesystem>

namespace vn_launcher {

[[nodiscard]] inline std::filesystem::path installed_launcher(const std::filesystem::path& root) {
  return root / "Varnel.exe";
}

}  // namespace vn_launcher
