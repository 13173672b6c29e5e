/*
 * Builds the paths of the install folder's entries from its root, and turns install.json into an
 * InstallState and back. Reading takes the file's bytes through parse_install_state and then drops
 * version keys that name no version; writing takes install_state_text through a temporary file, a
 * flush and a rename. Nothing is remembered between calls. The temporary name is the same for each
 * write to a root, so two writes to one root must not overlap.
 */
#include "update/store.h"

#include <chrono>

#include "sys/file.h"
#include "sys/os_string.h"
#include "update/hash.h"
#include "update/json.h"
#include "update/log.h"
#include "update/version.h"

namespace vn_update {
namespace {

constexpr std::string_view k_state_file = "install.json";
constexpr std::string_view k_state_temp = "install.json.tmp";
constexpr auto k_rename_budget = std::chrono::seconds(10);

// Names are UTF-8 inside; the path takes them in the system's form (a
// narrow text would go through the ANSI code page on Windows).
fs::path os_name(std::string_view name) { return fs::path(vn_sys::from_utf8(name)); }

// The full path lets a log line point to the file even when the root was given as a relative path;
// if it cannot be made, the path is shown as given.
std::string shown_path(const fs::path& path) {
  const auto full = vn_sys::full_path(path);
  return vn_sys::path_text(full ? *full : path);
}

// A version key that names no version is left out, after a warning.
void leave_out_non_version(std::optional<std::string>& key) {
  // An unset key passes without a warning. "1.0.14" is dropped here, while "1.0.14-ab" stays.
  if (key && !is_version_name(*key)) {
    log::warn("install.json names " + *key + ", which is no version: left out");
    key.reset();
  }
}

}  // namespace

fs::path versions_dir(const fs::path& root) { return root / os_name("versions"); }

fs::path version_dir(const fs::path& root, std::string_view version_name) {
  return versions_dir(root) / os_name(version_name);
}

fs::path partial_dir(const fs::path& root, std::string_view version_name) {
  return versions_dir(root) / os_name(std::string(version_name) + ".partial");
}

fs::path downloads_dir(const fs::path& root) { return root / os_name("downloads"); }

fs::path object_path(const fs::path& root, std::string_view sha256) {
  return downloads_dir(root) / os_name(std::string(sha256) + ".bin");
}

fs::path logs_dir(const fs::path& root) { return root / os_name("logs"); }

fs::path lock_path(const fs::path& root) { return root / os_name("update.lock"); }

fs::path state_path(const fs::path& root) { return root / os_name(k_state_file); }

std::expected<InstallState, std::string> parse_install_state(std::string_view bytes) {
  const auto document = parse_json(bytes);
  if (!document) return std::unexpected(document.error());
  JsonReader reader;
  const JsonObject top = reader.object(document->root());
  InstallState state;
  // Any unsigned number is taken, so a file with format 7 still reads; a missing key gives 0.
  state.format = top.unsigned_or("format", 0);
  state.current = top.nullable_text("current");
  state.previous = top.nullable_text("previous");
  state.base = top.nullable_text("base");
  state.pending_check = top.nullable_text("pending_check");
  state.failed_start = top.nullable_text("failed_start");
  state.shortcuts = top.boolean_or("shortcuts", false);
  state.registered = top.boolean_or("registered", false);
  // The lookups above return plain values even for a key of the wrong type and leave the failure
  // in the reader, so this one check after the last lookup covers them all.
  if (reader.failed()) return std::unexpected(*reader.error());
  return state;
}

bool is_own_state_text(std::string_view bytes) {
  if (!parse_install_state(bytes)) return false;
  // The same bytes have just parsed, so the document is there and is used without another check.
  const auto document = parse_json(bytes);
  JsonReader reader;
  const JsonObject top = reader.object(document->root());
  // Presence has to be asked of the object itself: in the parsed state a missing flag looks like
  // false and a missing format like 0.
  return !reader.failed() && top.has("format") && top.has("shortcuts") && top.has("registered");
}

InstallState read_install_state(const fs::path& root) {
  const fs::path path = state_path(root);
  const auto bytes = vn_sys::read_file(path);
  if (!bytes) {
    // No file is the normal case before anything is installed, so only other errors are logged.
    if (!bytes.error().is_not_found()) {
      log::warn(shown_path(path) + " could not be read (" + bytes.error().text() +
                "): nothing installed");
    }
    return {};
  }
  auto state = parse_install_state(*bytes);
  if (!state) {
    log::warn(shown_path(path) + " does not read (" + state.error() + "): nothing installed");
    return {};
  }
  // Only keys that hold version names are checked; base is an address and is passed on as read. A
  // dropped key leaves the rest of the state in use.
  leave_out_non_version(state->current);
  leave_out_non_version(state->previous);
  leave_out_non_version(state->pending_check);
  leave_out_non_version(state->failed_start);
  return std::move(*state);
}

std::string install_state_text(const InstallState& state) {
  JsonWriter out;
  out.begin_object();
  // The state's own format is not written, so a state read with 7 is saved with 1.
  out.key("format").number(1);
  const auto optional = [&](std::string_view key, const std::optional<std::string>& value) {
    // An unset key is left out, not written as null; both read back as unset.
    if (value) out.key(key).text(*value);
  };
  optional("current", state.current);
  optional("previous", state.previous);
  optional("base", state.base);
  optional("pending_check", state.pending_check);
  optional("failed_start", state.failed_start);
  out.key("shortcuts").boolean(state.shortcuts);
  out.key("registered").boolean(state.registered);
  out.end_object();
  return std::move(out).finish();
}

std::expected<void, Error> write_install_state(const fs::path& root, const InstallState& state) {
  const std::string text = install_state_text(state);
  const fs::path temp = root / os_name(k_state_temp);

  // Only a crash between writing and renaming leaves one behind.
  if (vn_sys::remove_file(temp)) {
    log::info("removed the " + std::string(k_state_temp) + " an earlier run left");
  }

  auto file = vn_sys::File::open(temp, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareRead);
  if (!file) return std::unexpected(Error(file.error().text()));
  if (auto written = file->write_all(text.data(), text.size()); !written) {
    return std::unexpected(Error(written.error().text()));
  }
  // Without the flush, a power cut after the rename could leave the final name on a file whose
  // bytes never reached the disk.
  if (auto flushed = file->flush_to_disk(); !flushed) {
    return std::unexpected(Error(flushed.error().text()));
  }
  // Windows does not rename a file while a handle that does not share deletion is open, so the
  // handle goes before the rename.
  file->close();

  if (auto renamed = rename_with_retries(temp, state_path(root), k_rename_budget); !renamed) {
    return std::unexpected(renamed.error().error());
  }
  return {};
}

}  // namespace vn_update
