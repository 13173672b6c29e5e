// The launcher's own copy in the install folder: Varnel.exe, the file of the
// launcher it replaced (Varnel.exe.old), and launcher.ok, in which every run
// announces itself so that a launcher that started it knows it came up.
//
// Every other file of the launcher's own in the root is named
// "Varnel.exe.new" and more: "Varnel.exe.new.{sha256}" while the website's
// launcher file with that SHA-256 comes down, "Varnel.exe.new-{pid}" while a
// launcher copies itself in.
#pragma once

#include <filesystem>
#include <string_view>

namespace vn_launcher {

// Writes "{pid}\n" of this process to launcher.ok in the root; a failure is
// logged and the run goes on.
void write_launcher_ok(const std::filesystem::path& root);

// Deletes Varnel.exe.old, left by the launcher's last replacement, when it
// is there, and the copies "Varnel.exe.new-{pid}" of launchers that ended
// while copying themselves in. Only with the update lock, taken for the
// moment when there is something to delete: without it, or for a file still
// in use, the file stays for a later run.
void remove_replaced_launcher(const std::filesystem::path& root);

// Where the website's launcher file with this SHA-256 (64 lower-case hex)
// comes down: the root's "Varnel.exe.new.{sha256}". A part file carries the
// hash of its entry, so that one left by a try at another launcher is never
// taken up for this one.
[[nodiscard]] std::filesystem::path launcher_part_path(const std::filesystem::path& root,
                                                       std::string_view sha256);

// Deletes the part files "Varnel.exe.new.{sha256}" of other entries than
// `keep_sha256` (all when it is empty), and "Varnel.exe.new", the part file
// of launchers before part files carried the hash. Called with the update
// lock held; a file still in use stays for a later run.
void remove_launcher_parts(const std::filesystem::path& root, std::string_view keep_sha256);

}  // namespace vn_launcher
