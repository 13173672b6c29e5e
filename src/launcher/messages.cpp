/*
 * Puts together the sentences the launcher shows to the person, each with a level that says how
 * serious it is. The functions keep no state and show nothing themselves: the caller hands the
 * returned Message to the user interface, as start_version does with ui.tell. Versions, paths,
 * counts and sizes pass through small helpers, so that they read alike in all the sentences.
 */
#include "launcher/messages.h"

#include <string>

#include "launcher/texts.h"
#include "launcher/ui_text.h"
#include "sys/os_string.h"

namespace vn_launcher::messages {
namespace {

Message note(std::string text) { return {std::move(text), MessageLevel::Note}; }
Message info(std::string text) { return {std::move(text), MessageLevel::Info}; }
Message warn(std::string text) { return {std::move(text), MessageLevel::Warn}; }

// For display only: characters that have no UTF-8 form are replaced, so the result must not be
// used to open a file.
std::string path_text(const std::filesystem::path& path) {
  return vn_sys::to_utf8_lossy(path.native());
}

std::string version_text(std::string_view version) { return short_version(version); }

// Only 1 takes the singular; 0 gives "0 files".
std::string files_text(std::uint64_t count) {
  return count == 1 ? "1 file" : std::to_string(count) + " files";
}

}  // namespace

Message rejected(std::string_view error) { return warn(rejection_text(error)); }

Message up_to_date(std::string_view version) {
  return note("Varnel " + version_text(version) + " is up to date.");
}

Message installed(std::string_view version, std::uint64_t count, std::uint64_t bytes) {
  return note("Varnel " + version_text(version) + " is installed: " + std::to_string(count) +
              " files, " + size_text(bytes) + " downloaded.");
}

Message updated(std::string_view from, std::string_view to, std::uint64_t fetched,
                std::uint64_t bytes, std::uint64_t kept) {
  // Both versions go through one call that sees the pair, where version_text would shorten each
  // without knowing the other.
  const auto [shown_from, shown_to] = version_pair_text(from, to);
  // The arrow is written in the compiler's execution character set, which must be UTF-8 to fit the
  // UTF-8 text around it.
  return note("Varnel " + shown_from + " \u2192 " + shown_to + ": " + files_text(fetched) + " downloaded (" +
              size_text(bytes) + "), " + std::to_string(kept) + " kept.");
}

Message checked_all_right(std::string_view version, std::uint64_t count) {
  return note("Varnel " + version_text(version) + ": " + files_text(count) + " checked, all right.");
}

// The plural follows the total, not the repaired number: 1 of 120 gives "1 of 120 files repaired".
Message repaired(std::string_view version, std::uint64_t repaired, std::uint64_t count, std::uint64_t bytes) {
  return note("Varnel " + version_text(version) + ": " + std::to_string(repaired) + " of " + files_text(count) +
              " repaired (" + size_text(bytes) + " downloaded).");
}

// `more` is the space still lacking, not the whole amount the work needs.
Message no_room(std::uint64_t more, const std::filesystem::path& volume, Work work) {
  // Indexed by the number of the Work value, so the words must stand in the order of that enum. A
  // new value needs its word here, or the index runs past the end of the array.
  static constexpr std::string_view k_verbs[] = {"install", "update", "repair"};
  return warn("Varnel needs " + size_text(more) + " more free space on " + path_text(volume) + " to " +
              std::string(k_verbs[static_cast<int>(work)]) + " Varnel. Free some space and try again.");
}

Message close_to_repair() { return warn("Close Varnel, then try again."); }

// Promises that the downloaded part is kept, so it fits only where cancelling leaves that part in
// place.
Message cancelled() { return note("Cancelled. What was downloaded is kept for the next try."); }

Message busy() {
  return info("Varnel is being installed or updated already. Try again in a moment.");
}

Message finishing_a_write() { return info("Varnel is finishing a write. It closes in a moment."); }

Message still_uploading() {
  return info("The update is still being uploaded. Try again in a few minutes.");
}

Message close_to_finish() { return info("Close Varnel to finish the update."); }

Message cannot_reach(std::string_view host) {
  return warn("Could not reach " + std::string(host) +
              ". Check your internet, then try again.");
}

// Says that nothing changed, so it belongs only where the installed version has not been touched
// yet.
Message files_not_right() {
  return warn("A file of the update was not right, so nothing changed. Try again later.");
}

// A full stop is added after the error, so the error text should come without one. The same holds
// for cannot_install and cannot_remove.
Message cannot_write(const std::filesystem::path& path, std::string_view error) {
  return warn("Varnel could not write to " + path_text(path) + ": " + std::string(error) + ".");
}

// Ends in a question, so whoever shows it has to offer a way to answer; remove_question needs the
// same.
Message cannot_install(const std::filesystem::path& path, std::string_view error) {
  return warn("Varnel could not be installed in " + path_text(path) + ": " + std::string(error) +
              ". The one-file game needs no install. Open the download page?");
}

// `from` is the version that failed and `to` the one that runs again, so after an update `from` is
// the newer of the two. Swapped, the sentence would blame the working version.
Message rolled_back(std::string_view from, std::string_view to,
                    const std::filesystem::path& log) {
  const auto [shown_from, shown_to] = version_pair_text(from, to);
  return warn("Varnel " + shown_from + " did not start, so Varnel " + shown_to +
              " is back. The log is " + path_text(log) + ".");
}

// start_version uses this for an unwatched start, where no other version is brought back;
// rolled_back is the sentence for when one is.
Message did_not_start(std::string_view version, const std::filesystem::path& log) {
  return warn("Varnel " + version_text(version) + " did not start. The log is " +
              path_text(log) + ".");
}

// Takes the install folder and not the program's full path, since the folder is the part the
// person can choose anew.
Message path_too_long(const std::filesystem::path& folder) {
  return warn("Varnel cannot start from " + path_text(folder) +
              ": its path is too long for Windows. Install Varnel in a shorter folder with --root.");
}

Message is_back(std::string_view version) {
  return info("Varnel " + version_text(version) + " is back.");
}

Message no_earlier_version() {
  return warn("There is no earlier version of Varnel on this PC to go back to.");
}

Message remove_question() {
  return info("Remove Varnel from this PC? Your settings, name and replays stay.");
}

Message nothing_to_remove(const std::filesystem::path& folder) {
  return warn("There is no Varnel in " + path_text(folder) + " to remove.");
}

// Windows does not remove a folder that is some process's working folder, so a command prompt
// standing in it blocks the removal even when the game is closed.
Message close_to_remove() {
  return warn("Close Varnel, and any window or command prompt open on a folder inside its install folder, then try again.");
}

Message cannot_remove(const std::filesystem::path& path, std::string_view error) {
  return warn("Varnel could not remove " + path_text(path) + ": " + std::string(error) + ".");
}

Message removed() { return info("Varnel is removed."); }

// Info rather than a warning: the removal succeeded, and the files that stay were left on purpose.
Message removed_others_stay(const std::filesystem::path& folder) {
  return info("Varnel is removed. " + path_text(folder) + " still holds files that are not Varnel's: they stay.");
}

Message not_own_folder(const std::filesystem::path& root) {
  return warn(path_text(root) +
              " already holds other files. Varnel installs into a folder of its own: choose an empty folder, "
              "or a new one.");
}

}  // namespace vn_launcher::messages
