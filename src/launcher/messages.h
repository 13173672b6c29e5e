// Every message the launcher tells or asks, each with its level. Versions
// are given as version names and shown short; sizes are byte counts; paths
// are shown in the system's own form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "launcher/ui.h"

namespace vn_launcher::messages {

// Warn: "Varnel.exe: {error}", a blank line and the usage text.
[[nodiscard]] Message rejected(std::string_view error);

// Note: "Varnel {version} is up to date."
[[nodiscard]] Message up_to_date(std::string_view version);
// Note: "Varnel {version} is installed: {count} files, {size} downloaded."
[[nodiscard]] Message installed(std::string_view version, std::uint64_t count,
                                std::uint64_t bytes);
// Note: "Varnel {from} → {to}: {fetched} downloaded ({size}), {kept} kept."
[[nodiscard]] Message updated(std::string_view from, std::string_view to, std::uint64_t fetched,
                              std::uint64_t bytes, std::uint64_t kept);
// Note: "Varnel {version}: {n} files checked, all right."
[[nodiscard]] Message checked_all_right(std::string_view version, std::uint64_t count);
// Note: "Varnel {version}: {k} of {n} files repaired ({size} downloaded)."
[[nodiscard]] Message repaired(std::string_view version, std::uint64_t repaired, std::uint64_t count,
                               std::uint64_t bytes);
// Note: the run was cancelled; downloads stay for the next try.
[[nodiscard]] Message cancelled();

// Info: another launcher holds the update lock.
[[nodiscard]] Message busy();
// Info: shown by Windows beside the launcher while it holds the end of the
// session until its run has stopped.
[[nodiscard]] Message finishing_a_write();
// Info: the website's build is older than the game was promised.
[[nodiscard]] Message still_uploading();
// Info, asked with retry: the game still runs and keeps its files.
[[nodiscard]] Message close_to_finish();

// Warn, asked with retry: "Could not reach {host}. ..."; `host` is the
// website's host name, or the whole address when it does not parse.
[[nodiscard]] Message cannot_reach(std::string_view host);
// What a run that downloads is for, as a message names it.
enum class Work { Install = 0, Update = 1, Repair = 2 };
// Warn: "Varnel needs {size} more free space on {volume} to {install|update|
// repair} Varnel. Free some space and try again."
[[nodiscard]] Message no_room(std::uint64_t more, const std::filesystem::path& volume, Work work);
// Warn: a file to repair is held open by the running game.
[[nodiscard]] Message close_to_repair();
// Warn: a download did not match the manifest.
[[nodiscard]] Message files_not_right();
// Warn: "Varnel could not write to {path}: {error}."
[[nodiscard]] Message cannot_write(const std::filesystem::path& path, std::string_view error);
// Warn, asked with confirm: the root cannot be made; open the download page?
[[nodiscard]] Message cannot_install(const std::filesystem::path& path, std::string_view error);

// Warn: "Varnel {from} did not start, so Varnel {to} is back. The log is {log}."
[[nodiscard]] Message rolled_back(std::string_view from, std::string_view to,
                                  const std::filesystem::path& log);
// Warn: "Varnel {version} did not start. The log is {log}."
[[nodiscard]] Message did_not_start(std::string_view version, const std::filesystem::path& log);
// Warn: "Varnel cannot start from {folder}: its path is too long for
// Windows. Install Varnel in a shorter folder with --root."
[[nodiscard]] Message path_too_long(const std::filesystem::path& folder);
// Info: "Varnel {version} is back."
[[nodiscard]] Message is_back(std::string_view version);
// Warn: a rollback was asked for with nothing to go back to.
[[nodiscard]] Message no_earlier_version();

// Info, asked with confirm: the uninstall's question.
[[nodiscard]] Message remove_question();
// Warn: "There is no Varnel in {folder} to remove."
[[nodiscard]] Message nothing_to_remove(const std::filesystem::path& folder);
// Warn: the game still runs, so it cannot be removed.
[[nodiscard]] Message close_to_remove();
// Warn: "Varnel could not remove {path}: {error}."
[[nodiscard]] Message cannot_remove(const std::filesystem::path& path, std::string_view error);
// Info: the uninstall is done.
[[nodiscard]] Message removed();
// Info: "Varnel is removed. {folder} still holds files that are not
// Varnel's: they stay."
[[nodiscard]] Message removed_others_stay(const std::filesystem::path& folder);
// Warn: "{root} already holds other files. Varnel installs into a folder of
// its own: choose an empty folder, or a new one."
[[nodiscard]] Message not_own_folder(const std::filesystem::path& root);

}  // namespace vn_launcher::messages
