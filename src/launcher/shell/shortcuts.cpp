/*
 * Decides which Varnel.lnk files to make or delete and leaves the work on the links themselves to
 * vn_sys. Making and removing meet in installed_launcher: the path written as a link's target is
 * the one that removal later compares with, so changing it would leave links made earlier
 * unrecognised. A failure on one link is logged and does not stop the other.
 */
#include "launcher/shell/shortcuts.h"

#include <string>
#include <vector>

#include "launcher/shell/installed_launcher.h"
#include "sys/file.h"
#include "update/log.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;
namespace log = vn_update::log;

constexpr const char* k_link_name = "Varnel.lnk";

// A missing entry, a failed lookup and a folder of that name all give false, so make_shortcuts
// then tries to make the link.
bool is_plain_file(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info && info->kind == vn_sys::EntryKind::File;
}

}  // namespace

vn_sys::ShortcutDescription varnel_shortcut(const fs::path& root) {
  const fs::path launcher = installed_launcher(root);
  return vn_sys::ShortcutDescription{launcher, root, launcher, "Varnel"};
}

bool make_shortcuts(const fs::path& root, bool made_before) {
  const auto folders = vn_sys::shortcut_folders();
  if (!folders) {
    log::warn("the Start menu and the Desktop are unknown: " + folders.error());
    return false;
  }
  const fs::path start_menu_link = folders->programs / k_link_name;
  std::vector<fs::path> links;
  // On a first run the link is made without a look at what is there. Later, with the link in
  // place, the list stays empty and nothing is written or logged.
  if (!made_before || !is_plain_file(start_menu_link)) links.push_back(start_menu_link);
  if (!made_before) links.push_back(folders->desktop / k_link_name);
  const vn_sys::ShortcutDescription description = varnel_shortcut(root);
  for (const fs::path& link : links) {
    const auto made = vn_sys::make_shortcut(link, description);
    if (made) {
      log::info("made " + vn_sys::path_text(link));
    } else {
      log::warn(vn_sys::path_text(link) + " could not be made: " + made.error());
    }
  }
  // Still true when a link could not be made: that shows only in the log.
  return true;
}

int remove_shortcuts_of(const vn_sys::ShortcutFolders& folders, const fs::path& install_folder) {
  const fs::path launcher = installed_launcher(install_folder);
  int removed = 0;
  for (const fs::path& folder : {folders.programs, folders.desktop}) {
    const fs::path link = folder / k_link_name;
    const auto held = vn_sys::read_shortcut(link);
    if (!held) continue;
    // Compared as entries and not as text, since one launcher's path can be written in several
    // ways, such as with / in place of \.
    if (!vn_sys::same_entry(held->target, launcher)) {
      log::info(vn_sys::path_text(link) + " starts " + vn_sys::path_text(held->target) +
                ": left alone");
      continue;
    }
    if (const auto gone = vn_sys::remove_file(link); !gone) {
      log::warn(vn_sys::path_text(link) + " could not be removed: " + gone.error().text());
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace vn_launcher
