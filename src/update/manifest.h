// The manifest: the list of one build of the game with every file's size,
// SHA-256 and packed size. The website publishes it as game/manifest.json and
// every version folder keeps the one it was built from as manifest.json;
// both are read by the same reader and held to the same rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vn_update {

// The launcher program that the website offers with a build.
struct LauncherEntry {
  std::string file;         // a single file name
  std::string version;      // the launcher's version number
  std::uint64_t bytes = 0;  // 1 to 256 MiB
  std::string sha256;       // 64 lower-case hex digits
  bool operator==(const LauncherEntry&) const = default;
};

// The object that lists a big file's chunks (format 2): named by the
// SHA-256 of the list's text and packed like every object.
struct ChunkListRef {
  std::string sha256;        // of the chunk list's text; names its object
  std::uint64_t bytes = 0;   // the text's size
  std::uint64_t packed = 0;  // size of its object as downloaded
  bool operator==(const ChunkListRef&) const = default;
};

// One file of a build.
struct FileEntry {
  std::string path;          // in the version folder, "/" between folders
  std::uint64_t bytes = 0;   // the file's size, at most 256 MiB
  std::string sha256;        // of the content; also names the file's object
  std::uint64_t packed = 0;  // size of the packed object as downloaded
  // Format 2: the file is also published as chunks, so that an update can
  // fetch the parts that changed; the whole object stays the way for a
  // first install and a repair.
  std::optional<ChunkListRef> chunks;
  bool operator==(const FileEntry&) const = default;
};

// One page of a build's file list (format 2): an object like the others,
// whose text is {"files": [...]}, for builds whose list would not fit in
// the manifest. Pages list the files in order, one after another.
struct PageRef {
  std::string sha256;        // of the page's text; names its object
  std::uint64_t bytes = 0;   // the text's size, at most 1 MiB
  std::uint64_t packed = 0;  // size of its object as downloaded
  std::uint64_t count = 0;   // the files it lists
  bool operator==(const PageRef&) const = default;
};

struct Manifest {
  std::string version;       // the game's version number, e.g. "1.0.14"
  std::string build;         // the build label
  std::uint32_t number = 0;  // build number; 0 when the manifest has none
  std::uint64_t format = 1;  // this launcher reads 1 and 2
  std::string date;          // free text, carried
  bool campaign = false;     // carried, not interpreted
  std::string game;          // path of the game's executable among the files
  std::optional<LauncherEntry> launcher;
  // Format 2: the pages that list the files, when the document lists none
  // itself. The files are then those of the pages, once they are read.
  std::vector<PageRef> pages;
  std::vector<FileEntry> files;  // sorted by path, byte by byte
  bool operator==(const Manifest&) const = default;
};

// Why a manifest is refused: one fixed text per case, filled from what the
// case carries (`name`, `other`, `count`).
struct ManifestError {
  enum class Kind {
    TooLarge,       // count: the byte count. "the manifest is {count} bytes, over 1 MiB"
    NotAManifest,   // other: the reader's description. "not a manifest: {other}"
    NewerFormat,    // count: the format. "format {count}: a newer launcher reads it"
    BadVersion,     // name: the version. "\"{name}\" is not a version"
    BadBuild,       // name: the build. "\"{name}\" is not a build (1 to 40 of 0-9 A-Z a-z -)"
    BadLauncher,    // other: the reason. "the launcher: {other}"
    TooManyFiles,   // count: the file count. "{count} files, over 10000"
    BadPath,        // name: the path, other: the reason. "\"{name}\": {other}"
    OneFile,        // name: the earlier path, other: this one. "... are one file on Windows"
    OutOfOrder,     // name: the earlier path, other: this one
    BadSha256,      // name: the path
    FileTooLarge,   // name: the path, count: its bytes
    BadPacked,      // name: the path, count: its packed size
    OverFourGiB,    // "the files are over 4 GiB in all"
    FileAndFolder,  // name: the file, other: the first path inside the folder of that name
    GameNotListed,  // name: the game
    GameNotExe,     // name: the game
    BadChunks,      // name: the path, other: the reason. "\"{name}\": the chunk list: {other}"
    // count: the page's number from 1, or 0 for the pages as a whole; other:
    // the reason. "page {count}: {other}" or "the pages: {other}"
    BadPage,
  };

  Kind kind = Kind::NotAManifest;
  std::string name;
  std::string other;
  std::uint64_t count = 0;

  [[nodiscard]] std::string text() const;
  bool operator==(const ManifestError&) const = default;
};

// What a manifest of any format says about itself: enough for a launcher
// to replace itself by a newer one that reads the rest.
struct ManifestPeek {
  std::uint64_t format = 0;
  std::string version;
  std::optional<LauncherEntry> launcher;
  bool operator==(const ManifestPeek&) const = default;
};

// Why a path cannot name a file of a version folder on Windows.
enum class PathFault {
  Empty,          // "an empty path"
  NotRelative,    // "not relative"
  DriveOrStream,  // "names a drive or a stream (:)"
  Backslash,      // "uses \ (paths use /)"
  DotPart,        // "a . or .. part"
  EmptyPart,      // "an empty part"
  LongPart,       // "a part over 64 characters"
  BadCharacter,   // "a character other than A-Z a-z 0-9 . _ -"
  TrailingDot,    // "a part ending in ."
  DeviceName,     // "a name Windows keeps for a device"
  TooManyParts,   // "more than 8 parts"
  TooLong,        // "over 240 characters"
  ManifestName,   // "the top-level manifest.json is the launcher's own"
};
[[nodiscard]] std::string_view text(PathFault fault);

inline constexpr std::uint64_t k_max_manifest_bytes = 1024 * 1024;
// The most a packed object of `bytes` bytes may take: zlib's compressBound
// covers its default settings only, while any deflater that picks stored
// blocks or fixed codes spends at most 9 bits a byte, plus headers.
[[nodiscard]] std::uint64_t max_packed(std::uint64_t bytes);
inline constexpr std::uint64_t k_max_file_bytes = 256 * 1024 * 1024;
inline constexpr std::size_t k_max_files = 10000;
// A build whose files are listed in pages may have this many.
inline constexpr std::size_t k_max_paged_files = 1'000'000;
// The formats this launcher reads: 1, and 2, which adds chunk lists and pages.
inline constexpr std::uint64_t k_newest_format = 2;
// In a version folder of a paged build, the folder that keeps its pages,
// each as "{sha256}.json": format 2 keeps the name from the files.
inline constexpr std::string_view k_pages_folder = "manifest.pages";

// The manifest when it obeys every rule, else the first rule it breaks. A
// manifest with pages comes with its pages named and no files yet: each
// page is then read with add_page, and validate_manifest holds the whole
// to the rules.
[[nodiscard]] std::expected<Manifest, ManifestError> parse_manifest(std::string_view bytes);
// Reads page `index` of `manifest.pages` from its text, which must be the
// one its size and SHA-256 name, and adds its files. Pages are read in
// order, one at a time; the files' rules across pages are held by
// validate_manifest once all are read.
[[nodiscard]] std::optional<ManifestError> add_page(Manifest& manifest, std::size_t index,
                                                    std::string_view text);
// The text of a page listing `files`, in the order given.
[[nodiscard]] std::string write_page(std::span<const FileEntry> files);
// Reads only format, version and launcher, for a manifest whose format may
// be newer than this launcher reads.
[[nodiscard]] std::expected<ManifestPeek, ManifestError> peek_manifest(std::string_view bytes);
// Nothing, or the first rule the manifest breaks.
[[nodiscard]] std::optional<ManifestError> validate_manifest(const Manifest& manifest);
[[nodiscard]] std::optional<PathFault> check_file_name(std::string_view path);
// Nothing, or the reason the entry is refused (without "the launcher: ").
[[nodiscard]] std::optional<std::string> check_launcher_entry(const LauncherEntry& entry);
// The manifest as indented JSON; equal manifests give equal texts, whatever
// the order of their files. A manifest with pages is written with its pages
// named and "files" empty.
[[nodiscard]] std::string write_manifest(const Manifest& manifest);

}  // namespace vn_update
