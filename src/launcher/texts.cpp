/*
 * Builds the launcher's command line texts as strings and prints nothing itself. rejection_text
 * puts the error in front of usage_text, so a change to the usage shows in both. Only version_line
 * ends with a line feed.
 */
#include "launcher/texts.h"

#include "update/own_version.h"

namespace vn_launcher {

std::string version_line() { return "Varnel.exe " + std::string(vn_update::own_version()) + "\n"; }

std::string usage_text() {
  // Adjacent pieces join into one literal, so each line but the last has to carry its own \n. The
  // exit codes and option names are repeated here by hand: a change to the launcher's behaviour
  // does not reach this text by itself.
  std::string text =
      "Varnel.exe                        start Varnel (installing it first when this PC has none);\n"
      "                                     arguments after -- go to the game\n"
      "Varnel.exe --update [--after-pid N]   update when the website has a newer version, then start it\n"
      "Varnel.exe --repair               check every file of the installed version, download those that are\n"
      "                                     missing or damaged, then start it\n"
      "  --root DIR       the install folder (default %LOCALAPPDATA%\\Varnel; env VARNEL_ROOT)\n"
      "  --base URL       where game/manifest.json is (default: install.json's base, else\n"
      "                   {default base}; env VARNEL_BASE). Plain http only to\n"
      "                   127.0.0.1, localhost or [::1].\n"
      "  --quiet          no window and no boxes; progress and errors on stdout; the exit code says how it went\n"
      "  --no-start       do not start the game\n"
      "  --no-shortcuts   no shortcuts and no Apps & features entry (implied by --root and by --quiet)\n"
      "  --game-args \"...\"  arguments for the game (tests: \"--headless --ticks 300 --mute\")\n"
      "  --expect V       (with --update; the game passes it) the version the game's banner offered: a manifest\n"
      "                   older than V gives \"The update is still being uploaded...\", starts the current\n"
      "                   version, exit 4\n"
      "  --rollback       make the previous version current again\n"
      "  --uninstall      remove Varnel (asks first; settings stay)\n"
      "  --plate-shot FILE.bmp --plate-state installing|updating|checking|starting|rolled-back|offline\n"
      "                   draw the plate into a picture, with no window\n"
      "  --version        the launcher's version\n"
      "  --help           this text\n"
      "Exit codes: 0 done; 1 bad arguments; 2 the website could not be reached; 3 rolled back;\n"
      "4 the website's files are not right; 5 another update is running; 6 cancelled;\n"
      "7 the install folder cannot be written.";
  // Must be spelled exactly as in the text above. If it were not found, find would give npos and
  // replace would throw std::out_of_range. Only the first occurrence is replaced, so a second one
  // would reach the person as it stands.
  const std::string_view placeholder = "{default base}";
  text.replace(text.find(placeholder), placeholder.size(), k_default_base);
  return text;
}

// The error should come without a line feed at its end, as the two added here already end its line
// and make the blank one.
std::string rejection_text(std::string_view error) {
  return "Varnel.exe: " + std::string(error) + "\n\n" + usage_text();
}

}  // namespace vn_launcher
