/*
 * Turns the arguments into a Command, reads the trust anchors and key it names, and only then goes
 * to the website. The manifest comes first, since its files and pages feed the summary line and
 * the later checks. After that `run` either asks for first bytes or downloads the objects, and
 * gathers the problems into one exit code. Nothing is printed here: texts collect in an Outcome
 * that the caller writes out.
 */
#include "cli.h"

#include <cstdint>
#include <expected>
#include <iterator>
#include <vector>

#include "anchors.h"
#include "check.h"
#include "launcher/command_line.h"
#include "launcher/exit_code.h"
#include "launcher/settings.h"
#include "sys/file.h"
#include "update/signing/key_file.h"
#include "update/version.h"

namespace sitecheck {
namespace {

using vn_launcher::ExitCode;

// Also follows the error line of a refused command line, so it goes to standard error there and to
// standard output for --help.
constexpr std::string_view k_usage =
    "sitecheck BASE_URL [--objects] [--anchors FILE.pem] [--key PUBLIC.pem] [--expect VERSION]\n"
    "\n"
    "Checks a website as the launcher sees it, through the launcher's own client and\n"
    "rules: reads BASE_URL/game/manifest.json (and, in format 2, the pages that list\n"
    "a big build's files) and prints its version, the number of files and their\n"
    "packed size in all; then asks for the first byte of each object (Range:\n"
    "bytes=0-0), which proves it is there with its packed size.\n"
    "\n"
    "  BASE_URL          the base address, ending with /: https, or plain http to\n"
    "                    this PC only\n"
    "  --objects         also download every object once into a temporary folder and\n"
    "                    check its size, that it inflates to the file's size and its\n"
    "                    SHA-256, and the launcher file by size and SHA-256; several\n"
    "                    objects at a time, over connections kept open as the\n"
    "                    launcher keeps them; in format 2 also each chunk list and\n"
    "                    each chunk once, and that a file's chunks make the file\n"
    "  --anchors FILE    trust the PEM certificates in FILE instead of the built-in\n"
    "                    root authorities (for a private authority; the launcher\n"
    "                    itself never does)\n"
    "  --key FILE        the maker's public key (PEM): the manifest must be signed\n"
    "                    with it (game/manifest.json.sig), as launchers built with\n"
    "                    that key require\n"
    "  --expect VERSION  the version (1.0.15) or version name (1.0.15-main-412) the\n"
    "                    site must have\n"
    "  --help            this text\n"
    "Without --objects it warns (\"sitecheck: warning: ...\", no failure) when the\n"
    "manifest is served without \"no-cache\", ranges are not honoured, or a content\n"
    "coding is applied.\n"
    "Each problem is printed as \"sitecheck: {error}\" on standard error.\n"
    "Exit codes: 0 the site is right; 1 bad arguments; 2 the site cannot be reached;\n"
    "4 a file of the site is not right; 7 the temporary folder cannot be written.\n";

// The optionals tell an option not given from one given, which is how a repeat is noticed. `base`
// holds the address as resolve_base returns it, not as typed.
struct Command {
  bool help = false;
  std::string base;
  bool objects = false;
  std::optional<std::filesystem::path> anchors;
  std::optional<std::filesystem::path> key;
  std::optional<std::string> expect;
};

// Goes from left to right and stops at the first error or at --help: "--help --bogus" gives the
// help, "--bogus --help" is refused.
std::expected<Command, std::string> parse_arguments(const vn_sys::OsArgs& args) {
  Command command;
  std::vector<std::string> bases;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The lossy text serves for comparing and for messages; values are taken from the argument
    // itself, so a path that is no valid Unicode is not altered here.
    const std::string arg = vn_sys::to_utf8_lossy(args[i]);
    if (arg == "--help" || arg == "-h") {
      command.help = true;
      return command;
    }
    if (arg == "--objects") {
      if (command.objects) return std::unexpected(arg + " is given twice");
      command.objects = true;
    } else if (arg == "--anchors" || arg == "--key") {
      auto& file = arg == "--key" ? command.key : command.anchors;
      if (file) return std::unexpected(arg + " is given twice");
      if (i + 1 == args.size()) return std::unexpected(arg + " needs a value");
      // Takes the next argument whatever it looks like: after "--key", "--objects" would be a file
      // name.
      file = std::filesystem::path(args[++i]);
    } else if (arg == "--expect") {
      if (command.expect) return std::unexpected(arg + " is given twice");
      if (i + 1 == args.size()) return std::unexpected(arg + " needs a value");
      auto text = vn_sys::to_utf8(args[++i]);
      if (!text || !(vn_update::is_version(*text) || vn_update::is_version_name(*text))) {
        // `i` has already moved on, so this shows the value while `arg` is still the option's
        // name.
        return std::unexpected(arg + ": \"" + vn_sys::to_utf8_lossy(args[i]) +
                               "\" is neither a version nor a version name");
      }
      command.expect = std::move(*text);
    } else if (arg.starts_with("-")) {
      // A lone "-" ends here too, as it is not taken for an address.
      return std::unexpected("unknown option " + arg);
    } else {
      auto text = vn_sys::to_utf8(args[i]);
      if (!text) return std::unexpected(arg + ": the address is not valid Unicode");
      // Collected rather than refused at once, so an unknown option further on is reported before
      // a second address.
      bases.push_back(std::move(*text));
    }
  }
  if (bases.empty()) return std::unexpected(std::string("BASE_URL is missing"));
  if (bases.size() > 1) return std::unexpected("one address too many: " + bases[1]);
  if (!bases[0].ends_with('/')) return std::unexpected(bases[0] + " does not end with /");
  // The launcher's own rules for a base address.
  vn_launcher::CommandLine as_launcher;
  // The Environment is a default one and the last argument is empty, so the address typed here is
  // the one source handed over. A plain http address of another host is refused at this step.
  as_launcher.base = bases[0];
  auto base = vn_launcher::resolve_base(as_launcher, vn_launcher::Environment{}, std::nullopt);
  if (!base) return std::unexpected(std::move(base.error()));
  command.base = std::move(*base);
  return command;
}

// "1 chunk list", "2 chunk lists".
std::string counted(std::size_t count, std::string_view what) {
  // Zero takes the plural: "0 pages".
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // With three parts, the second gets ", " before it and the third " and ".
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

int exit_number(ExitCode code) { return vn_launcher::code_number(code); }

std::string line(std::string_view text) { return "sitecheck: " + std::string(text) + "\n"; }

// The site going out of reach (always the last problem) outweighs what was
// found before it.
ExitCode worst_of(const std::vector<Problem>& problems) {
  ExitCode worst = ExitCode::Done;
  for (const auto& problem : problems) {
    // The first problem sets the code and later ones leave it, except for an unreachable site: 4
    // then 7 stays 4, 4 then 2 becomes 2. No problems give Done.
    if (worst == ExitCode::Done || problem.code == ExitCode::WebsiteUnreachable) worst = problem.code;
  }
  return worst;
}

// A version name must be the site's exactly; a version number only as a
// number (1.2 is 1.2.0).
bool has_version(const vn_update::Manifest& manifest, const std::string& expect) {
  if (vn_update::is_version_name(expect)) return vn_update::version_name(manifest) == expect;
  // A comparison that yields no order counts as not the expected version.
  const auto order = vn_update::compare_versions(manifest.version, expect);
  return order && *order == 0;
}

}  // namespace

std::string_view usage() { return k_usage; }

Outcome run(const vn_sys::OsArgs& args) {
  Outcome outcome;
  // Leaves `out` empty. The later refusals, for anchors and key, rely on nothing having been
  // written to it yet.
  const auto refuse = [&outcome](std::string_view error) {
    outcome.exit_code = exit_number(ExitCode::BadArguments);
    outcome.err = line(error) + "\n" + std::string(k_usage);
    return outcome;
  };
  const auto command = parse_arguments(args);
  if (!command) return refuse(command.error());
  if (command->help) {
    outcome.out = std::string(k_usage);
    return outcome;
  }
  vn_update::FetchOptions options;
  if (command->anchors) {
    auto config = read_anchors(*command->anchors);
    if (!config) return refuse("--anchors " + config.error());
    options.tls_config = std::move(*config);
  }

  std::string key;
  if (command->key) {
    const std::string name = vn_sys::path_text(*command->key);
    auto text = vn_sys::read_file(*command->key);
    if (!text) return refuse("--key " + name + ": " + text.error().text());
    // The key is read before any request, so a wrong file is a bad command line (1) and not a
    // fault of the site (4). The PEM text itself is what goes on to read_site_manifest.
    if (auto read = vn_update::read_public_key(*text); !read) return refuse("--key " + name + ": " + read.error());
    key = std::move(*text);
  }

  const auto manifest = read_site_manifest(command->base, options, key);
  if (!manifest) {
    outcome.exit_code = exit_number(manifest.error().code);
    outcome.err = line(manifest.error().text);
    return outcome;
  }
  std::uint64_t packed = 0;
  // Added per file, so an object shared by two files counts twice here, unlike in the object count
  // of the "checked" line.
  for (const auto& file : manifest->files) packed += file.packed;
  const std::string in_pages =
      manifest->pages.empty() ? std::string() : " in " + counted(manifest->pages.size(), "page");
  outcome.out = "the website has " + vn_update::version_name(*manifest) + " (" +
                std::to_string(manifest->files.size()) + " files" + in_pages + ", " + std::to_string(packed) +
                " bytes packed)\n";
  if (command->key) outcome.out += "its manifest is signed by the maker's key\n";
  // A wrong version does not end the run: it is kept as the first problem, and the objects are
  // still checked.
  std::vector<Problem> expected;
  if (command->expect && !has_version(*manifest, *command->expect)) {
    expected.push_back(Problem{ExitCode::FilesNotRight, "the website has " + vn_update::version_name(*manifest) +
                                                            ", not the expected " + *command->expect});
  }
  if (!command->objects) {
    Presence presence = check_presence(command->base, *manifest, options);
    // Warnings are printed before the problems and have no part in the exit code.
    for (const std::string& warning : presence.warnings) outcome.err += line("warning: " + warning);
    expected.insert(expected.end(), std::make_move_iterator(presence.problems.begin()),
                    std::make_move_iterator(presence.problems.end()));
    outcome.exit_code = exit_number(worst_of(expected));
    for (const auto& problem : expected) outcome.err += line(problem.text);
    return outcome;
  }

  for (const auto& problem : expected) outcome.err += line(problem.text);
  const FilesChecked checked = check_files(command->base, *manifest, options);
  const std::vector<Problem>& problems = checked.problems;
  for (const auto& problem : problems) outcome.err += line(problem.text);
  // Joined for the exit code alone. The count in the "checked" line is taken from `problems`, so a
  // version mismatch shows in the error text and the code but not in that count.
  expected.insert(expected.end(), problems.begin(), problems.end());
  const ExitCode worst = worst_of(expected);
  outcome.exit_code = exit_number(worst);
  // A check cut short by the site going away counts nothing.
  if (worst == ExitCode::WebsiteUnreachable) return outcome;
  std::vector<std::string> what{std::to_string(object_count(*manifest)) + " objects"};
  // Read and proved with the manifest, before any object.
  if (!manifest->pages.empty()) what.push_back(counted(manifest->pages.size(), "page"));
  // Both counts are left out when no chunk list was checked, as on a site without chunks.
  if (checked.chunk_lists > 0) {
    what.push_back(counted(checked.chunk_lists, "chunk list"));
    what.push_back(counted(checked.chunks, "chunk"));
  }
  if (manifest->launcher) what.push_back(manifest->launcher->file);
  outcome.out += "checked " + listed(what) + ": " +
                 (problems.empty() ? std::string("all right")
                                   : std::to_string(problems.size()) + " not right") +
                 "\n";
  return outcome;
}

}  // namespace sitecheck
