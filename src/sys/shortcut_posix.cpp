/*
 * Fails each link call with the same text, without looking at its arguments or touching the disk,
 * so callers meet an ordinary error and need no system check.
 */
#include "sys/shortcut.h"

#include "sys/unavailable.h"

namespace vn_sys {

std::expected<ShortcutFolders, std::string> shortcut_folders() {
  return std::unexpected(std::string(k_not_available));
}

std::expected<void, std::string> make_shortcut(const std::filesystem::path&,
                                               const ShortcutDescription&) {
  return std::unexpected(std::string(k_not_available));
}

std::expected<ShortcutDescription, std::string> read_shortcut(const std::filesystem::path&) {
  return std::unexpected(std::string(k_not_available));
}

}  // namespace vn_sys
