#include "launcher/shell/apps_entry.h"

#include <limits>
#include <variant>

#include "launcher/shell/installed_launcher.h"
#include "sys/file.h"
#include "sys/os_string.h"

namespace vn_launcher {
namespace {

namespace fs = std::filesystem;

// The maker's name, as the program's version block gives it.
constexpr std::string_view k_publisher = "Varnel";
constexpr std::string_view k_install_location = "InstallLocation";

std::string key_text() { return "HKCU\\" + std::string(k_apps_entry_key); }

}  // namespace

std::uint64_t folder_size(const fs::path& folder) {
  const auto entries = vn_sys::list_folder(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const vn_sys::DirEntry& entry : *entries) {
    // Links and junctions list as Other, with no size: they are not followed.
    if (entry.info.kind == vn_sys::EntryKind::Folder) {
      total += folder_size(folder / entry.name);
    } else {
      total += entry.info.size;
    }
  }
  return total;
}

std::uint32_t size_in_kib(std::uint64_t bytes) {
  constexpr std::uint64_t k_most = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(kib < k_most ? kib : k_most);
}

std::vector<EntryValue> entry_values(const fs::path& root, std::string_view short_version,
                                     std::uint32_t size_kib) {
  const std::string launcher = vn_sys::path_text(installed_launcher(root));
  return {
      {"DisplayName", std::string("Varnel")},
      {"DisplayVersion", std::string(short_version)},
      {"Publisher", std::string(k_publisher)},
      {"DisplayIcon", launcher + ",0"},
      {std::string(k_install_location), vn_sys::path_text(root)},
      {"UninstallString", "\"" + launcher + "\" --uninstall"},
      // Apps & features shows "Modify" for this: the files checked and the
      // wrong ones fetched again.
      {"ModifyPath", "\"" + launcher + "\" --repair"},
      {"NoModify", std::uint32_t{0}},
      {"NoRepair", std::uint32_t{1}},
      {"EstimatedSize", size_kib},
  };
}

std::expected<void, std::string> write_entry(const fs::path& root, std::string_view short_version,
                                             std::uint32_t size_kib) {
  auto key = vn_sys::RegistryKey::create_for_user(k_apps_entry_key);
  if (!key) return std::unexpected(key_text() + " could not be made: " + key.error().text());
  // Values written before a failure stay; the next integration writes them all again.
  for (const EntryValue& value : entry_values(root, short_version, size_kib)) {
    const auto* text = std::get_if<std::string>(&value.data);
    const auto written = text != nullptr
                             ? key->set_text(value.name, *text)
                             : key->set_number(value.name, std::get<std::uint32_t>(value.data));
    if (!written) {
      return std::unexpected(value.name + " could not be written: " + written.error().text());
    }
  }
  return {};
}

std::expected<bool, std::string> remove_entry_if_ours(const fs::path& install_folder) {
  const auto location = vn_sys::read_user_value(k_apps_entry_key, k_install_location);
  if (!location) {
    if (location.error().is_not_found()) return false;
    return std::unexpected(std::string(k_install_location) +
                           " could not be read: " + location.error().text());
  }
  const auto* text = std::get_if<std::string>(&*location);
  if (text == nullptr) return false;  // a number names no folder
  // The shell may hand the folder back in another letter case.
  if (!vn_sys::same_entry(fs::path(vn_sys::from_utf8(*text)), install_folder)) return false;
  if (const auto removed = vn_sys::remove_user_key(k_apps_entry_key);
      !removed && !removed.error().is_not_found()) {
    return std::unexpected(key_text() + " could not be removed: " + removed.error().text());
  }
  return true;
}

}  // namespace vn_launcher
