// The install folder: where each of its entries lies, and install.json, the
// small state file that says which versions are current and previous, which
// one still has to prove that it starts, where the website is, and whether
// shortcuts and the Apps & features entry were made.
//
//   install.json, install.json.tmp (only while it is replaced), update.lock,
//   versions\{version name}, versions\{version name}.partial and .del,
//   downloads\{sha256}.bin and .bin.part, and the log files in logs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/error.h"

namespace vn_update {

namespace fs = std::filesystem;

[[nodiscard]] fs::path versions_dir(const fs::path& root);
[[nodiscard]] fs::path version_dir(const fs::path& root, std::string_view version_name);
// Where a version is built before it gets its name.
[[nodiscard]] fs::path partial_dir(const fs::path& root, std::string_view version_name);
// Where downloaded objects wait until they are unpacked.
[[nodiscard]] fs::path downloads_dir(const fs::path& root);
// A complete downloaded object, named by the SHA-256 of the file it unpacks to.
[[nodiscard]] fs::path object_path(const fs::path& root, std::string_view sha256);
[[nodiscard]] fs::path logs_dir(const fs::path& root);
// update.lock
[[nodiscard]] fs::path lock_path(const fs::path& root);
// install.json
[[nodiscard]] fs::path state_path(const fs::path& root);

// The content of install.json. The three version keys change only by
// making a version current, confirming its start and rolling back; the
// flow writes base and the two flags and passes the rest through.
struct InstallState {
  std::uint64_t format = 0;                  // as read (0 when missing); always written as 1
  std::optional<std::string> current;        // the version name that is started
  std::optional<std::string> previous;       // the version name kept to roll back to
  std::optional<std::string> base;           // the website's base address last used
  std::optional<std::string> pending_check;  // made current, not yet seen to start
  std::optional<std::string> failed_start;   // rolled back from when its first start failed
  bool shortcuts = false;                    // shortcuts were made
  bool registered = false;                   // the Apps & features entry was made
  bool operator==(const InstallState&) const = default;
};

// The state in the install folder. Never fails: a missing file is the empty
// state; a file that cannot be read or does not read is the empty state
// after a warning; a version key that names no version is left out after a
// warning.
[[nodiscard]] InstallState read_install_state(const fs::path& root);

// The keys of install.json's text, or the JSON reader's description of why
// it does not read. The version keys are taken as they are.
[[nodiscard]] std::expected<InstallState, std::string> parse_install_state(std::string_view bytes);

// Whether install.json's text is one the launcher wrote: it reads, and holds
// the keys the launcher always writes (format, shortcuts, registered). An
// empty file or a bare "{}" is not; nor is anything that does not read.
[[nodiscard]] bool is_own_state_text(std::string_view bytes);

// The exact text written to install.json.
[[nodiscard]] std::string install_state_text(const InstallState& state);

// Writes install.json under a temporary name, flushed to the disk, then
// renames it into place, so a reader sees the old file or the new one whole.
// The error is the system's error of the step that failed, or the rename's
// "could not rename {from} to {to}: {error}"; the old file stays untouched.
[[nodiscard]] std::expected<void, Error> write_install_state(const fs::path& root,
                                                             const InstallState& state);

}  // namespace vn_update
