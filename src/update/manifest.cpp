/*
 * Reads, checks and writes the manifest that lists the files of a build. parse_manifest goes from
 * size and JSON to the format, the fields and then the rules. A manifest without pages comes out
 * fully checked; a paged one comes out with no files, and its caller must add each page with
 * add_page, in order, and then call validate_manifest. Fields are read without a check at each
 * step: a failure is kept in the JsonReader, which is asked once a group of fields has been read.
 * peek_manifest takes just the format, version and launcher, from newer formats too.
 */
#include "update/manifest.h"

#include <algorithm>
#include <limits>
#include <map>

#include "sys/sha256.h"
#include "update/chunks/chunk_list.h"
#include "update/hash.h"
#include "update/json.h"
#include "sys/unicode.h"
#include "update/version.h"

namespace vn_update {
namespace {

using Kind = ManifestError::Kind;

// ManifestError::text and text(PathFault) spell these limits out in words (4 GiB, 64, 8, 240), so
// a change here needs one there.
constexpr std::uint64_t k_max_total_bytes = 4ULL * 1024 * 1024 * 1024;
constexpr std::size_t k_max_part = 64;
constexpr std::size_t k_max_parts = 8;
constexpr std::size_t k_max_path = 240;

// Returns the bare unexpected, which converts to an expected of whatever value type the caller
// returns. What name, other and count hold depends on the kind: ManifestError::text reads them, so
// a new kind must fill the fields its words use.
std::unexpected<ManifestError> refuse(Kind kind, std::string name = {}, std::string other = {},
                                      std::uint64_t count = 0) {
  return std::unexpected(ManifestError{kind, std::move(name), std::move(other), count});
}

std::unexpected<ManifestError> not_a_manifest(std::string description) {
  return refuse(Kind::NotAManifest, {}, std::move(description));
}

std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Upper case is refused, so a hash has one spelling and can be compared as text, as add_page does.
bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Plain ASCII ranges, free of the locale. As no other letters get through, ascii_lower is enough
// to find names that differ in case alone.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices in every
// folder on Windows, whatever follows the first dot.
bool is_device_name(std::string_view part) {
  // Without a dot, find gives npos and the whole part is the stem. "nul.tar.gz" has the stem "nul"
  // and is refused; "console" and "com0" pass.
  const std::string stem = vn_sys::ascii_lower(part.substr(0, part.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The order decides which fault is named: "." and ".." would otherwise count as a trailing dot.
// The empty part needs its own test, because all_of is true for no characters.
std::optional<PathFault> check_part(std::string_view part) {
  if (part == "." || part == "..") return PathFault::DotPart;
  if (part.empty()) return PathFault::EmptyPart;
  if (part.size() > k_max_part) return PathFault::LongPart;
  if (!std::all_of(part.begin(), part.end(), is_name_char)) return PathFault::BadCharacter;
  if (part.ends_with('.')) return PathFault::TrailingDot;
  if (is_device_name(part)) return PathFault::DeviceName;
  return std::nullopt;
}

// The first two steps of both readers: the size cap, then JSON.
std::expected<JsonDocument, ManifestError> read_document(std::string_view bytes) {
  // The size is tested first, so that the parser is not given a text over the cap.
  if (bytes.size() > k_max_manifest_bytes) return refuse(Kind::TooLarge, {}, {}, bytes.size());
  auto document = parse_json(bytes);
  if (!document) return not_a_manifest(std::move(document.error()));
  return std::move(*document);
}

bool is_read_format(std::uint64_t format) { return format >= 1 && format <= k_newest_format; }

// Step three: the format, looked at before anything else so that a newer
// format is told apart from a broken manifest.
std::expected<std::uint64_t, ManifestError> read_format(const JsonDocument& document) {
  // A reader of its own lets a format that cannot be read be reported as "no format", apart from
  // trouble in the other fields.
  JsonReader reader;
  const std::uint64_t format = reader.object(document.root()).unsigned_number("format");
  if (reader.failed()) return not_a_manifest("no format");
  return format;
}

// Nothing is judged here. A field that cannot be read is noted in the reader behind the object, so
// the entry may be used only after failed() has answered no; its values are then for
// check_launcher_entry to judge.
LauncherEntry read_launcher(const JsonObject& object) {
  LauncherEntry entry;
  entry.file = object.text("file");
  entry.version = object.text("version");
  entry.bytes = object.unsigned_number("bytes");
  entry.sha256 = object.text("sha256");
  return entry;
}

FileEntry read_file_entry(const JsonObject& file, std::uint64_t format) {
  FileEntry entry;
  entry.path = file.text("path");
  entry.bytes = file.unsigned_number("bytes");
  entry.sha256 = file.text("sha256");
  entry.packed = file.unsigned_number("packed");
  // In a format 1 document "chunks" is passed over, not refused. The format test in
  // check_chunk_list_ref is for a Manifest that was filled in by code and handed to
  // validate_manifest.
  if (format >= 2) {
    if (const auto chunks = file.nullable_object("chunks")) {
      entry.chunks = ChunkListRef{.sha256 = chunks->text("sha256"),
                                  .bytes = chunks->unsigned_number("bytes"),
                                  .packed = chunks->unsigned_number("packed")};
    }
  }
  return entry;
}

Manifest read_manifest(const JsonObject& top) {
  Manifest manifest;
  manifest.format = top.unsigned_number("format");
  manifest.version = top.text("version");
  manifest.build = top.text("build");
  // The limit given is the largest 32-bit value, so the cast cannot cut a number short.
  manifest.number = static_cast<std::uint32_t>(
      top.unsigned_or("number", 0, std::numeric_limits<std::uint32_t>::max()));
  manifest.date = top.text_or("date", "");
  manifest.campaign = top.boolean_or("campaign", false);
  manifest.game = top.text("game");
  if (const auto launcher = top.nullable_object("launcher")) {
    manifest.launcher = read_launcher(*launcher);
  }
  // Pages in a format 1 document are passed over, and it is judged by its own files. An empty
  // "pages" array leaves the vector empty too, which the rest of the code takes as a manifest
  // without pages.
  if (manifest.format >= 2 && top.has("pages")) {
    for (const JsonObject& page : top.objects("pages")) {
      manifest.pages.push_back(PageRef{.sha256 = page.text("sha256"),
                                       .bytes = page.unsigned_number("bytes"),
                                       .packed = page.unsigned_number("packed"),
                                       .count = page.unsigned_number("count")});
    }
  }
  for (const JsonObject& file : top.objects("files")) {
    manifest.files.push_back(read_file_entry(file, manifest.format));
  }
  return manifest;
}

// Pages are numbered from 1 in errors; 0 speaks of the pages as a whole, and ManifestError::text
// words it so.
ManifestError page_error(std::size_t number, std::string reason) {
  return ManifestError{Kind::BadPage, {}, std::move(reason), number};
}

// The pages as the document names them: each a whole object of at most
// 1 MiB listing at least one file, and no more files in all than a paged
// build may have. Nothing when the document has no pages.
std::optional<ManifestError> check_pages(const Manifest& manifest) {
  std::uint64_t files = 0;
  for (std::size_t index = 0; index < manifest.pages.size(); ++index) {
    const PageRef& page = manifest.pages[index];
    const std::size_t number = index + 1;
    if (!is_sha256(page.sha256)) return page_error(number, "the sha256 is not 64 lower-case hex");
    if (page.bytes == 0 || page.bytes > k_max_manifest_bytes) {
      return page_error(number, std::to_string(page.bytes) + " bytes, not 1 to " +
                                    std::to_string(k_max_manifest_bytes));
    }
    // page.bytes has been capped just above, so max_packed cannot overflow here. The same order is
    // kept for chunk lists and files.
    if (page.packed == 0 || page.packed > max_packed(page.bytes)) {
      return page_error(number, "a packed size of " + std::to_string(page.packed) +
                                    " bytes does not fit the page");
    }
    if (page.count == 0) return page_error(number, "it lists no files");
    // Each count is checked before it is added: no sum can overflow.
    if (page.count > k_max_paged_files || (files += page.count) > k_max_paged_files) {
      return page_error(0, "over " + std::to_string(k_max_paged_files) + " files");
    }
  }
  return std::nullopt;
}

// Call it after check_pages has passed: that bounds the sum, which is not checked for overflow
// here.
std::uint64_t files_of_pages(const Manifest& manifest) {
  std::uint64_t files = 0;
  for (const PageRef& page : manifest.pages) files += page.count;
  return files;
}

// Expects a path already in lower case. Equality is tested first, so a longer path that starts
// with the folder's name has a character at that index; it must be a slash, or a file whose name
// merely begins the same way would be refused.
bool is_pages_folder(std::string_view lower_path) {
  return lower_path == k_pages_folder ||
         (lower_path.starts_with(k_pages_folder) && lower_path[k_pages_folder.size()] == '/');
}

// A chunk list comes with format 2 and lists at least one chunk of at
// least one byte: an empty file has none.
std::optional<std::string> check_chunk_list_ref(const ChunkListRef& chunks, std::uint64_t file_bytes,
                                                std::uint64_t format) {
  if (format < 2) return "only format 2 has chunk lists";
  if (file_bytes == 0) return "an empty file has no chunks";
  if (!is_sha256(chunks.sha256)) return "the sha256 is not 64 lower-case hex";
  // The header and one line of the shortest kind: "{sha256} 1 1\n".
  constexpr std::uint64_t k_shortest = 16 + 69;
  // 85 at the least: 16 bytes of header, then 64 hex digits and the five characters of " 1 1" with
  // its line feed, which make 69.
  if (chunks.bytes < k_shortest || chunks.bytes > k_max_chunk_list_bytes) {
    return std::to_string(chunks.bytes) + " bytes, not " + std::to_string(k_shortest) + " to " +
           std::to_string(k_max_chunk_list_bytes);
  }
  if (chunks.packed == 0 || chunks.packed > max_packed(chunks.bytes)) {
    return "a packed size of " + std::to_string(chunks.packed) + " bytes does not fit the list";
  }
  return std::nullopt;
}

// The rules for the files one by one, and what the case-insensitive
// registers find after all of them.
std::optional<ManifestError> validate_files(const Manifest& manifest) {
  // Lower-cased folder -> the first path in it; lower-cased file -> its path.
  std::map<std::string, std::string> folders;
  // A std::map keyed by the lower-cased path, so that two spellings of one Windows file meet in
  // one entry, while the value keeps the spelling for the error.
  std::map<std::string, std::string> files;
  std::uint64_t total = 0;
  // Points into manifest.files, which does not change during the loop.
  const std::string* earlier = nullptr;
  for (const FileEntry& file : manifest.files) {
    const std::string& path = file.path;
    if (const auto fault = check_file_name(path)) {
      return ManifestError{Kind::BadPath, path, std::string(text(*fault))};
    }
    // Strict byte order puts upper case before lower: "B.txt" comes before "a.txt", and "a-b"
    // before "a/b". Equal neighbours are caught here; "Data/a" and "data/a" are in order by this
    // rule, so the register of files below has to catch them.
    if (earlier != nullptr) {
      // std::string compares bytes as unsigned, a prefix first.
      const int order = earlier->compare(path);
      if (order == 0) return ManifestError{Kind::OneFile, *earlier, path};
      if (order > 0) return ManifestError{Kind::OutOfOrder, *earlier, path};
    }
    earlier = &path;
    if (!is_sha256(file.sha256)) return ManifestError{Kind::BadSha256, path};
    if (file.bytes > k_max_file_bytes) {
      return ManifestError{Kind::FileTooLarge, path, {}, file.bytes};
    }
    // An empty file has a packed form too: for 0 bytes, packed sizes from 1 to 1024 pass.
    if (file.packed == 0 || file.packed > max_packed(file.bytes)) {
      return ManifestError{Kind::BadPacked, path, {}, file.packed};
    }
    if (file.chunks) {
      if (auto reason = check_chunk_list_ref(*file.chunks, file.bytes, manifest.format)) {
        return ManifestError{Kind::BadChunks, path, std::move(*reason)};
      }
    }
    total += file.bytes;  // at most a million files of 256 MiB: no overflow
    if (total > k_max_total_bytes) return ManifestError{Kind::OverFourGiB};

    // Windows ignores case in names.
    const std::string lower = vn_sys::ascii_lower(path);
    // Format 1 has no pages, so there the folder's name is free for files of the build.
    if (manifest.format >= 2 && is_pages_folder(lower)) {
      return ManifestError{Kind::BadPath, path,
                           "the top-level " + std::string(k_pages_folder) + " is the launcher's own"};
    }
    // Registers each folder above the file: "a/b/c.txt" gives "a" and "a/b". try_emplace keeps the
    // first path seen in a folder, which is the one an error then names.
    for (std::size_t slash = lower.find('/'); slash != std::string::npos;
         slash = lower.find('/', slash + 1)) {
      folders.try_emplace(lower.substr(0, slash), path);
    }
    // On a clash try_emplace leaves the earlier entry in place, so registered->second is the
    // earlier spelling.
    const auto [registered, inserted] = files.try_emplace(lower, path);
    if (!inserted) return ManifestError{Kind::OneFile, registered->second, path};
  }
  // This has to wait for the whole list, since a folder may turn up after the file that clashes
  // with it: "Data" and later "data/x.bin" ask for a file and a folder of one name.
  for (const auto& [lower, path] : files) {
    if (const auto folder = folders.find(lower); folder != folders.end()) {
      return ManifestError{Kind::FileAndFolder, path, folder->second};
    }
  }
  // The register's keys are in lower case, so the lookup is too, but the spelling must then match
  // exactly: "game.exe" is refused when the list says "Game.exe".
  const auto game = files.find(vn_sys::ascii_lower(manifest.game));
  if (game == files.end() || game->second != manifest.game) {
    return ManifestError{Kind::GameNotListed, manifest.game};
  }
  if (!vn_sys::ascii_lower(manifest.game).ends_with(".exe")) {
    return ManifestError{Kind::GameNotExe, manifest.game};
  }
  return std::nullopt;
}

// Writes the keys that read_file_entry reads; the two must change together. Without a chunk list
// the key is left out, so a format 1 entry keeps to its four fields.
void write_file_entry(JsonWriter& out, const FileEntry& file) {
  out.begin_object();
  out.key("path").text(file.path);
  out.key("bytes").number(file.bytes);
  out.key("sha256").text(file.sha256);
  out.key("packed").number(file.packed);
  if (file.chunks) {
    out.key("chunks").begin_object();
    out.key("sha256").text(file.chunks->sha256);
    out.key("bytes").number(file.chunks->bytes);
    out.key("packed").number(file.chunks->packed);
    out.end_object();
  }
  out.end_object();
}

void write_launcher(JsonWriter& out, const LauncherEntry& launcher) {
  out.begin_object();
  out.key("file").text(launcher.file);
  out.key("version").text(launcher.version);
  out.key("bytes").number(launcher.bytes);
  out.key("sha256").text(launcher.sha256);
  out.end_object();
}

}  // namespace

// The words fix limits that constants set elsewhere (1 MiB, 10000 files, 256 MiB) and must follow
// them. The switch has no default, so compilers can warn of a kind without a text; the last return
// serves values outside the enum.
std::string ManifestError::text() const {
  switch (kind) {
    case Kind::TooLarge: return "the manifest is " + std::to_string(count) + " bytes, over 1 MiB";
    case Kind::NotAManifest: return "not a manifest: " + other;
    case Kind::NewerFormat:
      return "format " + std::to_string(count) + ": a newer launcher reads it";
    case Kind::BadVersion: return quote(name) + " is not a version";
    case Kind::BadBuild: return quote(name) + " is not a build (1 to 40 of 0-9 A-Z a-z -)";
    case Kind::BadLauncher: return "the launcher: " + other;
    case Kind::TooManyFiles: return std::to_string(count) + " files, over 10000";
    case Kind::BadPath: return quote(name) + ": " + other;
    case Kind::OneFile: return quote(name) + " and " + quote(other) + " are one file on Windows";
    case Kind::OutOfOrder:
      return quote(name) + " is listed before " + quote(other) + " but sorts after it";
    case Kind::BadSha256: return quote(name) + ": the sha256 is not 64 lower-case hex";
    case Kind::FileTooLarge:
      return quote(name) + " is " + std::to_string(count) + " bytes, over 256 MiB";
    case Kind::BadPacked:
      return quote(name) + ": a packed size of " + std::to_string(count) +
             " bytes does not fit the file";
    case Kind::OverFourGiB: return "the files are over 4 GiB in all";
    case Kind::FileAndFolder: return quote(name) + " is a file and a folder of " + quote(other);
    case Kind::GameNotListed: return "the game " + quote(name) + " is not among the files";
    case Kind::GameNotExe: return "the game " + quote(name) + " is not an .exe";
    case Kind::BadChunks: return quote(name) + ": the chunk list: " + other;
    case Kind::BadPage:
      return (count == 0 ? std::string("the pages") : "page " + std::to_string(count)) + ": " + other;
  }
  return "not a manifest";
}

std::string_view text(PathFault fault) {
  switch (fault) {
    case PathFault::Empty: return "an empty path";
    case PathFault::NotRelative: return "not relative";
    case PathFault::DriveOrStream: return "names a drive or a stream (:)";
    case PathFault::Backslash: return "uses \\ (paths use /)";
    case PathFault::DotPart: return "a . or .. part";
    case PathFault::EmptyPart: return "an empty part";
    case PathFault::LongPart: return "a part over 64 characters";
    case PathFault::BadCharacter: return "a character other than A-Z a-z 0-9 . _ -";
    case PathFault::TrailingDot: return "a part ending in .";
    case PathFault::DeviceName: return "a name Windows keeps for a device";
    case PathFault::TooManyParts: return "more than 8 parts";
    case PathFault::TooLong: return "over 240 characters";
    case PathFault::ManifestName: return "the top-level manifest.json is the launcher's own";
  }
  return "not a file name";
}

// Returns the first fault found, or nothing for a good path. The tests before the loop exist for a
// clearer answer: "C:/x" would otherwise be a bad character and "/x" an empty part.
std::optional<PathFault> check_file_name(std::string_view path) {
  if (path.empty()) return PathFault::Empty;
  if (path.starts_with('/')) return PathFault::NotRelative;
  if (path.find(':') != std::string_view::npos) return PathFault::DriveOrStream;
  if (path.find('\\') != std::string_view::npos) return PathFault::Backslash;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // The loop ends after the part with no slash behind it, so "a//b" and "a/" each yield an empty
    // part and are refused.
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (const auto fault = check_part(part)) return fault;
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts > k_max_parts) return PathFault::TooManyParts;
  // The limits on parts do not bound the whole: four parts of 64 with three slashes are 259
  // characters.
  if (path.size() > k_max_path) return PathFault::TooLong;
  // Compares the whole path, so "data/manifest.json" is allowed, and "Manifest.JSON" at the top is
  // not.
  if (vn_sys::ascii_lower(path) == "manifest.json") return PathFault::ManifestName;
  return std::nullopt;
}

// Returns the reason without naming the launcher, which ManifestError::text puts in front.
// validate_head and peek_manifest share it, so both accept the same entries.
std::optional<std::string> check_launcher_entry(const LauncherEntry& entry) {
  if (check_file_name(entry.file) || entry.file.find('/') != std::string::npos) {
    return quote(entry.file) + " is not a file name";
  }
  if (!is_version(entry.version)) return quote(entry.version) + " is not a version";
  if (!is_sha256(entry.sha256)) return std::string("the sha256 is not 64 lower-case hex");
  // Files of the build may be empty, the launcher may not.
  if (entry.bytes == 0 || entry.bytes > k_max_file_bytes) {
    return std::to_string(entry.bytes) + " bytes";
  }
  return std::nullopt;
}

namespace {

// What the document itself says, before any file is looked at.
std::optional<ManifestError> validate_head(const Manifest& manifest) {
  if (!is_read_format(manifest.format)) return ManifestError{Kind::NewerFormat, {}, {}, manifest.format};
  if (!is_version(manifest.version)) return ManifestError{Kind::BadVersion, manifest.version};
  if (!is_build_label(manifest.build)) return ManifestError{Kind::BadBuild, manifest.build};
  if (manifest.launcher) {
    if (auto reason = check_launcher_entry(*manifest.launcher)) {
      return ManifestError{Kind::BadLauncher, {}, std::move(*reason)};
    }
  }
  return check_pages(manifest);
}

}  // namespace

// The full check, for a manifest whose files are all in place. The head comes first because the
// later steps lean on it: the sum over the pages is bounded there, and the format decides which
// rules the files meet.
std::optional<ManifestError> validate_manifest(const Manifest& manifest) {
  if (auto refused = validate_head(manifest)) return refused;
  if (manifest.pages.empty()) {
    // This cap is for a manifest without pages; check_pages has already held a paged one to its
    // own, k_max_paged_files.
    if (manifest.files.size() > k_max_files) {
      return ManifestError{Kind::TooManyFiles, {}, {}, manifest.files.size()};
    }
  } else if (const std::uint64_t listed = files_of_pages(manifest); manifest.files.size() != listed) {
    // Reached when pages have not been added or one was added twice: with pages of 3 and 2 files
    // and just the first added, it says "3 of their 5 files are read".
    return page_error(0, std::to_string(manifest.files.size()) + " of their " + std::to_string(listed) +
                             " files are read");
  }
  return validate_files(manifest);
}

std::expected<Manifest, ManifestError> parse_manifest(std::string_view bytes) {
  const auto document = read_document(bytes);
  if (!document) return std::unexpected(document.error());
  const auto format = read_format(*document);
  if (!format) return std::unexpected(format.error());
  // Refused before the other fields are read, since a format unknown here may lay them out
  // differently.
  if (!is_read_format(*format)) return refuse(Kind::NewerFormat, {}, {}, *format);

  JsonReader reader;
  Manifest manifest = read_manifest(reader.object(document->root()));
  // Until this has been asked, the manifest may hold fields that were not read.
  if (reader.failed()) return not_a_manifest(*reader.error());
  if (manifest.pages.empty()) {
    if (auto refused = validate_manifest(manifest)) return std::unexpected(std::move(*refused));
    return manifest;
  }
  // The rules for files would fail here, as the game cannot be found before the pages are read; so
  // the head alone is checked, and validate_manifest is left to the caller.
  if (auto refused = validate_head(manifest)) return std::unexpected(std::move(*refused));
  // Files beside the pages would upset the count that validate_manifest compares with the sum of
  // the pages.
  if (!manifest.files.empty()) return std::unexpected(page_error(0, "the manifest lists files of its own"));
  return manifest;
}

// Appends the files of one page; on an error the manifest keeps the files it had. Pages have to be
// added by rising index, because validate_files wants one sorted list across them. The paths and
// hashes of the files are not judged here, so validate_manifest must follow the last page.
std::optional<ManifestError> add_page(Manifest& manifest, std::size_t index, std::string_view text) {
  const std::size_t number = index + 1;
  if (index >= manifest.pages.size()) return page_error(number, "the manifest has no such page");
  const PageRef& page = manifest.pages[index];
  // Size and hash are compared before parsing, so the parser sees just the text the manifest
  // names. The cheap size test comes first and spares the hash on a mismatch.
  if (text.size() != page.bytes || to_hex(vn_sys::Sha256::of(text)) != page.sha256) {
    return page_error(number, "its text is not the one its sha256 names");
  }
  auto document = parse_json(text);
  if (!document) return page_error(number, "not a page: " + document.error());
  JsonReader reader;
  const std::vector<JsonObject> files = reader.object(document->root()).objects("files");
  if (reader.failed()) return page_error(number, "not a page: " + *reader.error());
  if (files.size() != page.count) {
    return page_error(number, std::to_string(files.size()) + " files, not the " +
                                  std::to_string(page.count) + " the manifest names");
  }
  manifest.files.reserve(manifest.files.size() + files.size());
  // A page's format is not looked at: its entries are read by the manifest's.
  for (const JsonObject& file : files) manifest.files.push_back(read_file_entry(file, manifest.format));
  if (reader.failed()) {
    // A bad entry shows only after the whole page has been appended, so its share is cut off
    // again: with 10 files before and 4 from the page, 14 - 4 leaves 10.
    manifest.files.resize(manifest.files.size() - files.size());
    return page_error(number, "not a page: " + *reader.error());
  }
  return std::nullopt;
}

// Keeps the order given, unlike write_manifest, so the caller must pass a sorted run that
// continues the page before. The PageRef needs the size and sha256 of exactly this text.
std::string write_page(std::span<const FileEntry> files) {
  JsonWriter out;
  out.begin_object();
  out.key("files").begin_array();
  for (const FileEntry& file : files) write_file_entry(out, file);
  out.end_array();
  out.end_object();
  return std::move(out).finish();
}

// Does not refuse a format above k_newest_format but hands it on in peek.format: the version and
// the launcher can so be learned from a manifest that parse_manifest turns down. The files are not
// looked at.
std::expected<ManifestPeek, ManifestError> peek_manifest(std::string_view bytes) {
  const auto document = read_document(bytes);
  if (!document) return std::unexpected(document.error());
  const auto format = read_format(*document);
  if (!format) return std::unexpected(format.error());

  ManifestPeek peek;
  peek.format = *format;
  {
    // One reader for the version and another for the launcher, so that each failure gets its own
    // kind of error.
    JsonReader reader;
    peek.version = reader.object(document->root()).text("version");
    if (reader.failed()) return not_a_manifest("no version");
  }
  if (!is_version(peek.version)) return refuse(Kind::BadVersion, peek.version);

  JsonReader reader;
  const auto launcher = reader.object(document->root()).nullable_object("launcher");
  if (launcher) peek.launcher = read_launcher(*launcher);
  // Asked before the entry is checked: a field that was not read would otherwise be reported as a
  // bad value.
  if (reader.failed()) return refuse(Kind::BadLauncher, {}, *reader.error());
  if (peek.launcher) {
    if (auto reason = check_launcher_entry(*peek.launcher)) {
      return refuse(Kind::BadLauncher, {}, std::move(*reason));
    }
  }
  return peek;
}

std::string write_manifest(const Manifest& manifest) {
  // Pointers are sorted in place of entries, which leaves the caller's manifest as it is and
  // copies no strings. For a paged manifest the vector stays empty, even when its files have been
  // added.
  std::vector<const FileEntry*> files;
  if (manifest.pages.empty()) {
    files.reserve(manifest.files.size());
    for (const FileEntry& file : manifest.files) files.push_back(&file);
  }
  // The same byte order that validate_files demands. Files that share a path stay in their given
  // order; nothing is checked here, so they are written and refused on reading.
  std::stable_sort(files.begin(), files.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->path < b->path; });

  JsonWriter out;
  out.begin_object();
  out.key("format").number(manifest.format);
  out.key("version").text(manifest.version);
  out.key("build").text(manifest.build);
  out.key("number").number(manifest.number);
  out.key("date").text(manifest.date);
  out.key("campaign").boolean(manifest.campaign);
  out.key("game").text(manifest.game);
  if (manifest.launcher) {
    out.key("launcher");
    write_launcher(out, *manifest.launcher);
  }
  if (!manifest.pages.empty()) {
    out.key("pages").begin_array();
    for (const PageRef& page : manifest.pages) {
      out.begin_object();
      out.key("sha256").text(page.sha256);
      out.key("bytes").number(page.bytes);
      out.key("packed").number(page.packed);
      out.key("count").number(page.count);
      out.end_object();
    }
    out.end_array();
  }
  // Written for a paged manifest too, as an empty array, because read_manifest reads "files"
  // whether or not there are pages.
  out.key("files").begin_array();
  // A paged manifest's files are in its pages.
  if (manifest.pages.empty()) {
    for (const FileEntry* file : files) write_file_entry(out, *file);
  }
  out.end_array();
  out.end_object();
  return std::move(out).finish();
}

// Room for data that does not shrink: an eighth more plus 1024 bytes, so 8000 bytes may take up to
// 8000 + 1000 + 1024 = 10024. The sum can wrap for sizes near 2^64, so cap bytes before calling.
std::uint64_t max_packed(std::uint64_t bytes) { return bytes + bytes / 8 + 1024; }

}  // namespace vn_update
