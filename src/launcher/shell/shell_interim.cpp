// Interim stand-in, deleted when the shell's own files arrive: no shortcuts
// and no Apps & features entry on any system yet.
#include "launcher/shell/apps_entry.h"
#include "launcher/shell/shortcuts.h"
#include "update/log.h"

namespace vn_launcher {

bool make_shortcuts(const std::filesystem::path&, bool) {
  vn_update::log::warn("the Start menu and the Desktop are unknown: not available on this system");
  return false;
}
std::uint64_t folder_size(const std::filesystem::path&) { return 0; }
std::expected<void, std::string> write_entry(const std::filesystem::path&, std::string_view, std::uint32_t) {
  return std::unexpected(std::string("not available on this system"));
}

}  // namespace vn_launcher
