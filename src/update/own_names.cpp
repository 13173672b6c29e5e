/*
 * Decides whether a directory entry is one the launcher made, by matching its name against fixed
 * names and patterns and checking whether it is a file or a folder. A finished version folder
 * needs proof from the disk as well, a manifest.json inside it. A name that can't be turned into
 * UTF-8 is never taken as the launcher's own.
 */
#include "update/own_names.h"

#include <array>

#include "sys/os_string.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/version.h"

namespace vn_update {
namespace {

// The entry's name as UTF-8; nothing for a name that is no valid Unicode,
// which the launcher never writes.
std::optional<std::string> name_of(const vn_sys::DirEntry& entry) { return vn_sys::to_utf8(entry.name); }

bool is_file(const vn_sys::DirEntry& entry) { return entry.info.kind == vn_sys::EntryKind::File; }

// `name` is `prefix`, a version name, then `suffix`.
bool names_version(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The size test demands at least one character between prefix and suffix and keeps the two from
  // overlapping: "Varnel-.log" has 11 characters, exactly 7 + 4, and is refused.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
    return false;
  }
  return is_version_name(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

bool is_decimal(std::string_view text) {
  // Without this an empty text would pass the loop, and a bare "removing-" would count as a
  // removal folder.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Shared by the function that makes the name and the one that recognizes it, so the two can't
// drift apart.
constexpr std::string_view k_removal_prefix = "removing-";

}  // namespace

std::optional<std::string> object_sha256(std::string_view name) {
  constexpr std::size_t k_hex = 64;
  // substr throws if it starts past the end, so short names must leave here. A name of exactly 64
  // characters goes on and fails for its empty ending.
  if (name.size() < k_hex) return std::nullopt;
  const std::string_view rest = name.substr(k_hex);
  if (rest != ".bin" && rest != ".bin.part") return std::nullopt;
  const std::string_view hex = name.substr(0, k_hex);
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(hex);
}

bool is_own_download(const vn_sys::DirEntry& entry) {
  const auto name = name_of(entry);
  return is_file(entry) && name && object_sha256(*name);
}

bool is_own_version_entry(const std::filesystem::path& versions, const vn_sys::DirEntry& entry) {
  const auto name = name_of(entry);
  if (entry.info.kind != vn_sys::EntryKind::Folder || !name) return false;
  // Accepted by name alone, as with "1.0.14.partial"; no manifest is asked for.
  if (names_version(*name, "", ".partial") || names_version(*name, "", ".del")) return true;
  if (!is_version_name(*name)) return false;
  // A version name by itself could be anyone's folder, so it counts only with a regular file
  // called manifest.json in it.
  const auto manifest = vn_sys::file_info(versions / entry.name / "manifest.json");
  return manifest && manifest->kind == vn_sys::EntryKind::File;
}

bool is_own_log(const vn_sys::DirEntry& entry) {
  const auto name = name_of(entry);
  if (!is_file(entry) || !name) return false;
  constexpr std::array<std::string_view, 4> k_fixed{"launcher.log", "launcher.1.log", "launcher.2.log",
                                                    "Varnel.log"};
  for (const auto fixed : k_fixed) {
    if (*name == fixed) return true;
  }
  return names_version(*name, "Varnel-", ".log") || names_version(*name, "started-", ".txt");
}

bool is_own_root_file(const vn_sys::DirEntry& entry) {
  const auto name = name_of(entry);
  if (!is_file(entry) || !name) return false;
  constexpr std::array<std::string_view, 6> k_fixed{"install.json", "install.json.tmp", "update.lock",
                                                    "launcher.ok",  "Varnel.exe",       "Varnel.exe.old"};
  for (const auto fixed : k_fixed) {
    if (*name == fixed) return true;
  }
  // Any ending is accepted after this prefix, including none.
  return name->starts_with("Varnel.exe.new");
}

std::string removal_folder_name(std::uint32_t pid) { return std::string(k_removal_prefix) + std::to_string(pid); }

bool is_removal_folder(const vn_sys::DirEntry& entry) {
  const auto name = name_of(entry);
  // "removing-1234" matches, "removing-12a" does not: the rest must be digits, as
  // removal_folder_name writes it.
  return entry.info.kind == vn_sys::EntryKind::Folder && name && name->starts_with(k_removal_prefix) &&
         is_decimal(std::string_view(*name).substr(k_removal_prefix.size()));
}

void log_not_ours(const std::filesystem::path& path) {
  log::info(stage_paths::shown(path) + " is not Varnel's: left as it is");
}

}  // namespace vn_update
