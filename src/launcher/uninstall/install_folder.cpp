#include "launcher/uninstall/install_folder.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/file.h"
#include "sys/unicode.h"
#include "update/own_names.h"
#include "update/store.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

using Text = fs::path::string_type;

// Windows reads drives and shares in a path; POSIX has one root only.
constexpr bool k_drives_and_shares = fs::path::preferred_separator == '\\';

bool is_separator(Text::value_type c) { return c == '/' || c == fs::path::preferred_separator; }

// The same ASCII text, ignoring case as Windows does for these names.
bool is(const Text& part, std::string_view ascii) { return vn_sys::equals_ascii_any_case(part, ascii); }

bool is_drive(const Text& part) { return part.size() == 2 && part[1] == ':'; }

// How many of the leading parts name the root: "C:"; "\\server\share";
// "\\?\C:" and "\\?\UNC\server\share" (also with "." for "?").
std::size_t root_parts(std::size_t leading_separators, const std::vector<Text>& parts) {
  if (!k_drives_and_shares || parts.empty()) return 0;
  if (leading_separators >= 2) {
    if (!is(parts[0], "?") && !is(parts[0], ".")) return 2;
    return parts.size() > 1 && is(parts[1], "unc") ? 4 : 2;
  }
  return leading_separators == 0 && is_drive(parts[0]) ? 1 : 0;
}

bool is_kind(const fs::path& path, vn_sys::EntryKind kind) {
  const auto info = vn_sys::file_info(path);
  return info && info->kind == kind;
}

}  // namespace

bool has_parent_folder(const fs::path& folder) {
  const Text& text = folder.native();
  std::size_t leading = 0;
  while (leading < text.size() && is_separator(text[leading])) ++leading;
  std::vector<Text> parts;
  for (std::size_t at = leading; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::size_t root = root_parts(leading, parts);
  if (parts.size() < root) return false;
  // Below the root, "." stays and ".." goes up, never above the root.
  std::size_t depth = 0;
  for (std::size_t i = root; i < parts.size(); ++i) {
    if (is(parts[i], ".")) continue;
    if (is(parts[i], "..")) {
      if (depth > 0) --depth;
    } else {
      ++depth;
    }
  }
  return depth > 0;
}

fs::path install_folder_named(const fs::path& given) {
  const fs::path folder = vn_sys::absolute_folder(given);
  auto final_path = vn_sys::canonical_path(folder);
  return final_path ? std::move(*final_path) : folder;
}

bool is_install_folder(const fs::path& folder) {
  if (!has_parent_folder(folder) || !is_kind(vn_update::versions_dir(folder), vn_sys::EntryKind::Folder) ||
      !is_kind(vn_update::state_path(folder), vn_sys::EntryKind::File)) {
    return false;
  }
  // Another launcher replacing install.json holds it for a moment.
  auto state = vn_sys::read_file(vn_update::state_path(folder));
  for (int retry = 0; retry < 20 && !state && state.error().is_access_trouble(); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = vn_sys::read_file(vn_update::state_path(folder));
  }
  return state && vn_update::is_own_state_text(*state);
}

bool is_fit_root(const fs::path& folder) {
  const auto entries = vn_sys::list_folder(folder);
  // A folder that is missing is made; one that cannot be listed (a file in
  // its place, no rights) fails with the system's own error once it is
  // made or written.
  if (!entries) return true;
  if (entries->empty() || is_install_folder(folder)) return true;
  const auto only = [](const fs::path& inside, auto&& is_own) {
    const auto listed = vn_sys::list_folder(inside);
    if (!listed) return false;
    for (const auto& entry : *listed) {
      if (!is_own(entry)) return false;
    }
    return true;
  };
  const fs::path versions = vn_update::versions_dir(folder);
  const fs::path state = vn_update::state_path(folder);
  return only(folder, [&](const vn_sys::DirEntry& entry) {
    // An install.json the launcher did not write is another program's: it
    // is written whole or not at all, so no stopped install leaves one.
    if (folder / entry.name == state) return false;
    if (vn_update::is_own_root_file(entry) || vn_update::is_removal_folder(entry)) return true;
    if (entry.info.kind != vn_sys::EntryKind::Folder) return false;
    const fs::path inside = folder / entry.name;
    if (inside == versions) {
      return only(inside, [&](const vn_sys::DirEntry& e) { return vn_update::is_own_version_entry(inside, e); });
    }
    if (inside == vn_update::downloads_dir(folder)) return only(inside, vn_update::is_own_download);
    if (inside == vn_update::logs_dir(folder)) return only(inside, vn_update::is_own_log);
    return false;
  });
}

}  // namespace vn_launcher
