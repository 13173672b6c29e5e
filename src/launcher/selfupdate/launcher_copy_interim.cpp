// Interim stand-in, deleted when launcher_copy.cpp arrives: the launcher
// sees no copy of itself and cannot make one.
#include "launcher/selfupdate/launcher_copy.h"

namespace vn_launcher {

std::string installed_launcher_version(const std::filesystem::path&) { return std::string(k_no_launcher_there); }
bool is_installed_launcher(const std::filesystem::path&, const std::filesystem::path&) { return false; }
std::expected<void, vn_update::Error> copy_self_into_place(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected(vn_update::Error("copying the launcher is not built yet"));
}
std::expected<void, vn_update::Error> put_in_place(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected(vn_update::Error("copying the launcher is not built yet"));
}

}  // namespace vn_launcher
