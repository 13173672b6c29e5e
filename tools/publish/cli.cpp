/*
 * Turns the command line into a Request, has publish_build carry it out, and words what came of it
 * as the text and exit code of an Outcome. run() is the way through: parse_arguments gives either
 * a filled Command or the message for the first mistake it meets, and after the publish the
 * Published record is worded by dry_run_text for a dry run, or by run() itself. Results and errors
 * are returned in the Outcome, while the progress line goes straight to stderr as the work
 * proceeds. The wording helpers keep no state and only read the records passed to them.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "sys/console.h"
#include "sys/file.h"
#include "update/version.h"

namespace publish {
namespace {

// The number range and the format choices stated here are enforced in parse_arguments, whose error
// messages repeat them, so the three places have to change together.
constexpr std::string_view k_usage =
    "publish BUILD_FOLDER OUTPUT_FOLDER --version V --build LABEL --game PATH\n"
    "        [--number N] [--date TEXT] [--campaign] [--launcher FILE] [--sign KEY.pem]\n"
    "        [--allow-older] [--remove-signature] [--dry-run] [--prune N] [--format N]\n"
    "\n"
    "Puts one build of the game into OUTPUT_FOLDER as the website serves it under its\n"
    "base address:\n"
    "  game/manifest.json          the list of the build's files (written last)\n"
    "  game/manifest.json.sig      the maker's signature over it, with --sign\n"
    "  game/objects/{sha256}.bin   each distinct file content, zlib-packed; objects that\n"
    "                              are there already are kept; with --format 2 also\n"
    "                              each chunk and chunk list, and each page of the\n"
    "                              file list\n"
    "  game/builds/{version}-{build}.json  a copy of each build's manifest, for --prune\n"
    "  FILE's name                 the launcher program, with --launcher\n"
    "A build the launcher would refuse is refused; its manifest is never written.\n"
    "\n"
    "  --version V      the game's version number, e.g. 1.0.14\n"
    "  --build LABEL    the build label: 1 to 40 of A-Z a-z 0-9 -\n"
    "  --game PATH      the game's .exe in the build folder, / between folders\n"
    "  --number N       the build number, 0 to 4294967295 (default 0: none)\n"
    "  --date TEXT      free text for the manifest (default: none)\n"
    "  --campaign       mark the build as a campaign build\n"
    "  --launcher FILE  the launcher to offer with the build; its version is read from\n"
    "                   the file\n"
    "  --sign KEY.pem   sign the manifest with the maker's ECDSA P-256 private key\n"
    "  --allow-older    publish a build that is not newer than the folder's manifest\n"
    "  --remove-signature  publish unsigned into a folder with game/manifest.json.sig,\n"
    "                   removing the signature\n"
    "  --dry-run        print the files added, changed and removed and the objects to\n"
    "                   upload; write nothing\n"
    "  --prune N        after publishing, remove the objects that neither this build\n"
    "                   nor the last N earlier builds of game/builds/ need\n"
    "  --format N       the manifest's format: 1 (the default) or 2, which also\n"
    "                   publishes every file of 1 MiB or more as chunks and a chunk\n"
    "                   list, so that updates fetch only the chunks that changed,\n"
    "                   and the file list of a big build (a manifest over 256 KiB)\n"
    "                   in pages, objects of their own; players need a launcher\n"
    "                   that reads format 2\n"
    "  --help           this text\n"
    "Exit codes: 0 published; 1 bad arguments, or the build could not be published.\n";

// Takes decimal digits and nothing else: a sign, a space or a hex prefix gives nullopt, while
// leading zeros pass, so "007" is 7.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  // all_of holds for an empty range, so empty text is tested for separately.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, what can still fail is the range: "4294967295" fits, while "4294967296"
  // is reported as an error by from_chars and does not wrap to 0.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Which options were given, kept apart from their values. That way a repeat is refused even when
// it states the same value again, and an option that was left out differs from one given as empty
// text.
struct Seen {
  bool version = false, build = false, game = false, number = false, date = false, campaign = false,
       launcher = false, sign = false, allow_older = false, remove_signature = false,
       dry_run = false, prune = false, format = false;
};

// Has neither indent nor line end, since callers put their own label before it and the newline
// after it.
std::string object_line(const NewObject& object) {
  return "game/objects/" + object.sha256 + ".bin (" + std::to_string(object.packed) + " bytes, " +
         object.path + ")";
}

// "1 chunk list", "2 chunk lists".
std::string counted(std::size_t count, std::string_view what) {
  // Only 1 is singular, so none reads "0 chunks". The plural is a bare "s", so `what` has to end
  // in a noun that takes one.
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

std::uint64_t packed_bytes(const std::vector<NewObject>& objects) {
  std::uint64_t bytes = 0;
  for (const NewObject& object : objects) bytes += object.packed;
  return bytes;
}

// A dry run's chunk lists one a line, and the chunks by the file that
// first has them: a big file may have thousands.
std::string chunks_lines(const Published& published) {
  std::string text;
  for (const NewObject& list : published.new_chunk_lists) {
    text += std::string(list.remade ? "  chunk list to pack again: " : "  new chunk list: ") + object_line(list) +
            "\n";
  }
  // The header has no step because the inner loop moves i. That loop takes at least the chunk
  // whose path it compares with, so the outer one ends. Neighbours with the same path become one
  // line: paths a, a, b give a line for a with 2 chunks and a line for b with 1. The chunks of a
  // file must therefore stand together in new_chunks, or the file would get several lines.
  for (std::size_t i = 0; i < published.new_chunks.size();) {
    const std::string& path = published.new_chunks[i].path;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (; i < published.new_chunks.size() && published.new_chunks[i].path == path; ++i, ++count) {
      bytes += published.new_chunks[i].packed;
    }
    text += "  new chunks of " + path + ": " + std::to_string(count) + " (" + std::to_string(bytes) + " bytes)\n";
  }
  return text;
}

// "; the file list in 12 pages (2 packed now, 10 there already)" after a
// publish, "; the file list in 12 pages, 2 new (5120 bytes)" after a dry
// run; nothing for a manifest that lists its files itself.
std::string pages_text(const Published& published, bool dry_run) {
  const std::size_t pages = published.manifest.pages.size();
  const std::vector<NewObject>& made = published.new_pages;
  if (pages == 0) return {};
  const std::string text = "; the file list in " + counted(pages, "page");
  if (dry_run) {
    return text + ", " + std::to_string(made.size()) + " new (" + std::to_string(packed_bytes(made)) + " bytes)";
  }
  // The difference is unsigned, so each page made must be one of the manifest's pages: 12 pages
  // with 2 made leaves 10, but more made than listed would wrap to a huge number.
  return text + " (" + std::to_string(made.size()) + " packed now, " + std::to_string(pages - made.size()) +
         " there already)";
}

std::string dry_run_text(const Request& request, const Published& published) {
  std::string text = "would publish " + vn_update::version_name(published.manifest) + " into " +
                     vn_sys::path_text(request.output_folder) +
                     (published.before ? " over " + *published.before : std::string(" (no manifest there)")) +
                     "; nothing was written\n";
  // Holds pointers, so the path lists are read where they are instead of being copied into the
  // table.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"added", &published.added}, {"changed", &published.changed}, {"removed", &published.removed}};
  for (const auto& [what, paths] : lists) {
    for (const std::string& path : *paths) text += "  " + std::string(what) + ": " + path + "\n";
  }
  // Counts the whole-file objects alone. Chunks with their lists, and pages, get byte totals of
  // their own further down, so no size is added twice.
  std::uint64_t bytes = 0;
  for (const NewObject& object : published.new_objects) {
    text += std::string(object.remade ? "  to pack again: " : "  new object: ") + object_line(object) + "\n";
    bytes += object.packed;
  }
  text += chunks_lines(published);
  for (const NewObject& page : published.new_pages) {
    text += std::string(page.remade ? "  page to pack again: " : "  new page: ") + object_line(page) + "\n";
  }
  text += std::to_string(published.added.size()) + " files added, " +
          std::to_string(published.changed.size()) + " changed, " +
          std::to_string(published.removed.size()) + " removed; " +
          std::to_string(published.new_objects.size()) + " new objects to upload (" +
          std::to_string(bytes) + " bytes)";
  // Format 1 leaves this part out altogether. Format 2 prints it even when nothing is new, as "
  // and 0 new chunks with 0 chunk lists (0 bytes)".
  if (request.format >= 2) {
    text += " and " + counted(published.new_chunks.size(), "new chunk") + " with " +
            counted(published.new_chunk_lists.size(), "chunk list") + " (" +
            std::to_string(packed_bytes(published.new_chunks) + packed_bytes(published.new_chunk_lists)) +
            " bytes)";
  }
  // Needs no test of the format, as pages_text returns nothing when the manifest has no pages.
  text += pages_text(published, true);
  return text + "\n";
}

}  // namespace

std::string_view usage() { return k_usage; }

// Reads the arguments once from left to right and stops at the first error. Folders and options
// may be mixed in any order, so whatever depends on the whole line (missing parts, too many
// folders, options that exclude each other) is checked after the loop. Apart from numbers and the
// format, the values are passed on without a look at their content, so an empty --version gets
// through here.
std::expected<Command, std::string> parse_arguments(const vn_sys::OsArgs& args) {
  Command command;
  Request& request = command.request;
  Seen seen;
  std::vector<vn_sys::OsString> folders;

  for (std::size_t i = 0; i < args.size(); ++i) {
    // The lossy text serves for comparing with option names and for messages. Folders and values
    // are taken from args itself, so a path that is not valid Unicode is not altered.
    const std::string arg = vn_sys::to_utf8_lossy(args[i]);
    // Help ends the parse at once, so the missing folders or options of a bare --help are not
    // reported. A mistake that stands before it still is.
    if (arg == "--help" || arg == "-h") {
      command.help = true;
      return command;
    }
    // A lone "-" counts as a folder. A folder whose name starts with a dash has to be written with
    // a path before it, such as "./-out", or it is taken for an option.
    if (!arg.starts_with("-") || arg == "-") {
      folders.push_back(args[i]);
      continue;
    }

    // Marks an option as seen, or gives the error when it already was. It uses this round's `arg`
    // for the message.
    const auto once = [&](bool& flag) -> std::expected<void, std::string> {
      if (flag) return std::unexpected(arg + " is given twice");
      flag = true;
      return {};
    };
    // Options without a value: the first pointer is the mark in `seen`, the second the member of
    // the request that gets switched on. A new switch needs just a row here and its two members.
    const std::pair<std::string_view, std::pair<bool*, bool*>> switches[] = {
        {"--campaign", {&seen.campaign, &request.campaign}},
        {"--allow-older", {&seen.allow_older, &request.allow_older}},
        {"--remove-signature", {&seen.remove_signature, &request.remove_signature}},
        {"--dry-run", {&seen.dry_run, &request.dry_run}},
    };
    const auto is_switch = std::find_if(std::begin(switches), std::end(switches),
                                        [&](const auto& entry) { return entry.first == arg; });
    if (is_switch != std::end(switches)) {
      if (auto first = once(*is_switch->second.first); !first) return std::unexpected(first.error());
      *is_switch->second.second = true;
      continue;
    }

    // Options that take a value. One added here also needs its own branch below, because the last
    // else there treats whatever is left as --number.
    bool* const flag = arg == "--version"    ? &seen.version
                       : arg == "--build"    ? &seen.build
                       : arg == "--game"     ? &seen.game
                       : arg == "--number"   ? &seen.number
                       : arg == "--date"     ? &seen.date
                       : arg == "--launcher" ? &seen.launcher
                       : arg == "--sign"     ? &seen.sign
                       : arg == "--prune"    ? &seen.prune
                       : arg == "--format"   ? &seen.format
                                             : nullptr;
    if (flag == nullptr) return std::unexpected("unknown option " + arg);
    if (auto first = once(*flag); !first) return std::unexpected(first.error());
    // Has to come before ++i: when the option is the last argument, there is no element after it
    // to read.
    if (i + 1 == args.size()) return std::unexpected(arg + " needs a value");
    // The next argument is the value whatever it looks like: "--date --dry-run" sets the date to
    // "--dry-run" and publishes for real. Moving i on also keeps the value from being read as a
    // folder in the next round.
    const vn_sys::OsString& value = args[++i];

    // The two file options leave before the conversion to UTF-8, which would refuse a file name
    // that is not valid Unicode.
    if (arg == "--launcher") {
      request.launcher = fs::path(value);
      continue;
    }
    if (arg == "--sign") {
      request.signing_key = fs::path(value);
      continue;
    }
    auto text = vn_sys::to_utf8(value);
    if (!text) return std::unexpected(arg + ": the value is not valid Unicode");
    if (arg == "--version") {
      request.version = std::move(*text);
    } else if (arg == "--build") {
      request.build = std::move(*text);
    } else if (arg == "--game") {
      request.game = std::move(*text);
    } else if (arg == "--date") {
      request.date = std::move(*text);
    } else if (arg == "--format") {
      // Compared as text, so "01" is refused too. The next line relies on this check, since it
      // takes anything other than "1" for 2; a third format means changing both.
      if (*text != "1" && *text != "2") return std::unexpected("--format: \"" + *text + "\" is not 1 or 2");
      request.format = *text == "1" ? 1 : 2;
    } else if (arg == "--prune") {
      const auto number = parse_number(*text);
      if (!number) {
        return std::unexpected("--prune: \"" + *text + "\" is not a number from 0 to 4294967295");
      }
      request.prune = *number;
    } else {
      // Only --number gets here: the names were narrowed down above, and each other option has
      // been handled by its own branch.
      const auto number = parse_number(*text);
      if (!number) {
        return std::unexpected("--number: \"" + *text + "\" is not a number from 0 to 4294967295");
      }
      request.number = *number;
    }
  }

  if (folders.empty()) return std::unexpected(std::string("the build folder is missing"));
  if (folders.size() == 1) return std::unexpected(std::string("the output folder is missing"));
  // An unquoted path with a space in it is one way to get here: My Build out makes three folders,
  // and the message names the third, "out".
  if (folders.size() > 2) {
    return std::unexpected("one folder too many: " + vn_sys::to_utf8_lossy(folders[2]));
  }
  request.build_folder = fs::path(folders[0]);
  request.output_folder = fs::path(folders[1]);
  if (!seen.version) return std::unexpected(std::string("--version is missing"));
  if (!seen.build) return std::unexpected(std::string("--build is missing"));
  if (!seen.game) return std::unexpected(std::string("--game is missing"));
  // Tested after the loop, so the order of the two options makes no difference.
  if (request.dry_run && request.prune) {
    return std::unexpected(std::string("--dry-run and --prune go separately: a dry run removes nothing"));
  }
  return command;
}

// Bad arguments put the message and the usage text into `err`, while --help puts the usage into
// `out` and leaves the exit code as Outcome sets it.
Outcome run(const vn_sys::OsArgs& args) {
  Outcome outcome;
  auto command = parse_arguments(args);
  if (!command) {
    outcome.exit_code = k_exit_failed;
    outcome.err = "publish: " + command.error() + "\n\n" + std::string(k_usage);
    return outcome;
  }
  if (command->help) {
    outcome.out = std::string(k_usage);
    return outcome;
  }
  Request& request = command->request;
  // A line that redraws itself, only where someone watches it: a log file
  // would keep every redraw.
  bool progress_shown = false;
  if (vn_sys::stderr_is_terminal()) {
    // The callback refers to a local of this function, so it may be called only while run() is
    // still going, as it is during publish_build. The "\r" sends each redraw back to the start of
    // the same line.
    request.on_progress = [&progress_shown](const Progress& progress) {
      vn_sys::write_stderr("\rpublish: packed " + std::to_string(progress.files) + "/" +
                           std::to_string(progress.all_files) + " files, " +
                           std::to_string(progress.bytes) + "/" + std::to_string(progress.all_bytes) +
                           " bytes");
      progress_shown = true;
    };
  }
  auto published = publish_build(request);
  // Ends the progress line before success or failure is looked at, so that either text starts on a
  // line of its own. Without a redraw there is no line to end.
  if (progress_shown) vn_sys::write_stderr("\n");
  // The arguments were in order by now, so the usage text is not repeated.
  if (!published) {
    outcome.exit_code = k_exit_failed;
    outcome.err = "publish: " + published.error().text() + "\n";
    return outcome;
  }
  if (request.dry_run) {
    outcome.out = dry_run_text(request, *published);
    return outcome;
  }
  const vn_update::Manifest& manifest = published->manifest;
  outcome.out = "published " + vn_update::version_name(manifest) + " into " +
                vn_sys::path_text(command->request.output_folder) + ": " +
                std::to_string(manifest.files.size()) + " files in " +
                std::to_string(published->objects) + " objects (" +
                std::to_string(published->packed_now) + " packed now, " +
                std::to_string(published->objects - published->packed_now) + " there already)";
  if (command->request.format >= 2) {
    // Lists and chunks share one pair of numbers: with 3 lists and 40 chunks, of which 1 list and
    // 5 chunks were packed, it says 6 packed now and 37 there already.
    const std::size_t all = published->chunk_lists + published->chunks;
    const std::size_t now = published->new_chunk_lists.size() + published->new_chunks.size();
    outcome.out += "; " + counted(published->chunk_lists, "chunk list") + " and " +
                   counted(published->chunks, "chunk") + " (" + std::to_string(now) + " packed now, " +
                   std::to_string(all - now) + " there already)";
  }
  outcome.out += pages_text(*published, false);
  // Chunks, chunk lists and pages that were not whole are packed again like objects.
  const std::vector<NewObject>* const made[] = {&published->new_objects, &published->new_chunk_lists,
                                                &published->new_chunks, &published->new_pages};
  // Counted in a pass of its own because the total belongs in the summary line, while the objects
  // themselves are listed below it.
  std::size_t repacked = 0;
  for (const auto* objects : made) {
    repacked += static_cast<std::size_t>(
        std::count_if(objects->begin(), objects->end(), [](const NewObject& object) { return object.remade; }));
  }
  if (repacked > 0) {
    outcome.out += "; " + std::to_string(repacked) + " objects that were not whole packed again";
  }
  if (manifest.launcher) {
    outcome.out += "; launcher " + manifest.launcher->file + " " + manifest.launcher->version;
  }
  if (command->request.signing_key) outcome.out += "; signed";
  // Closes the summary line. What is added to it before this point starts with "; ", and what
  // follows is made of whole lines.
  outcome.out += "\n";
  for (const auto* objects : made) {
    for (const NewObject& object : *objects) {
      if (object.remade) outcome.out += "  packed again: " + object_line(object) + "\n";
    }
  }
  // Once a prune has run, its total is printed even if it removed nothing, as "pruned 0 objects (0
  // bytes)".
  if (published->pruned) {
    const Pruned& pruned = *published->pruned;
    for (const std::string& name : pruned.removed) outcome.out += "  pruned: " + name + "\n";
    outcome.out += "pruned " + std::to_string(pruned.removed.size()) + " objects (" +
                   std::to_string(pruned.bytes) + " bytes) that none of the " +
                   std::to_string(pruned.kept_builds) + " kept builds needs\n";
  }
  return outcome;
}

}  // namespace publish
