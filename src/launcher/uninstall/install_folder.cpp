#include "launcher/uninstall/install_folder.h"

#include "sys/file.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

bool is_separator(fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; }

// "\\server" (or "\\?" of a long path): the first part after it belongs to
// the root as well.
bool is_share_root_name(const fs::path& root_name) {
  const auto& name = root_name.native();
  return name.size() > 2 && is_separator(name[0]) && is_separator(name[1]);
}

bool is_kind(const fs::path& path, vn_sys::EntryKind kind) {
  const auto info = vn_sys::file_info(path);
  return info && info->kind == kind;
}

}  // namespace

bool has_parent_folder(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  std::size_t parts = 0;
  for (const fs::path& part : normal.relative_path()) {
    if (!part.empty() && part != ".") ++parts;
  }
  return parts > (is_share_root_name(normal.root_name()) ? 1u : 0u);
}

bool is_install_folder(const fs::path& folder) {
  return has_parent_folder(folder) &&
         is_kind(vn_update::state_path(folder), vn_sys::EntryKind::File) &&
         is_kind(vn_update::versions_dir(folder), vn_sys::EntryKind::Folder);
}

}  // namespace vn_launcher
