// Publishing a build: from a folder with the game's files to the folder a
// website serves under its base address.
//
//   {output}/game/manifest.json          the manifest of the build
//   {output}/game/manifest.json.sig      the maker's signature over it, when a key is given
//   {output}/game/objects/{sha256}.bin   each distinct file content, packed; in
//                                        format 2 also each chunk and chunk list,
//                                        and each page of a big build's file list
//   {output}/{launcher file name}        the launcher, when one is given
//
// A build the launcher would refuse is refused here with the launcher's own
// message, before anything is written. Every file goes in under a temporary
// name and is renamed into place, objects first and the manifest last, so
// the website never names an object it does not have. The manifest and its
// signature change as a pair: both are written before either is renamed,
// and the signature before is put back when the manifest cannot follow it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page_cuts.h"
#include "update/error.h"
#include "update/manifest.h"

namespace publish {

namespace fs = std::filesystem;

struct Progress {
  std::size_t files = 0;        // of the build's files, those whose object is done
  std::size_t all_files = 0;
  std::uint64_t bytes = 0;      // their bytes, unpacked
  std::uint64_t all_bytes = 0;
};

struct Request {
  fs::path build_folder;
  fs::path output_folder;
  std::string version;       // the game's version number
  std::string build;         // the build label
  std::string game;          // the game's executable in the build, "/" between folders
  std::uint32_t number = 0;  // 0: none
  std::string date;          // free text; empty unless given
  bool campaign = false;
  std::optional<fs::path> launcher;
  std::optional<fs::path> signing_key;  // the maker's private key (PEM), to sign the manifest
  // A version not newer than the folder's manifest is refused unless this
  // is set: launchers only move to newer versions, so an older one reaches
  // nobody but new installs.
  bool allow_older = false;
  // An unsigned publish into a folder with a signature is refused unless
  // this is set; then the signature is removed with the publish.
  bool remove_signature = false;
  // Work out what would change, pack nothing into the folder and write
  // nothing anywhere.
  bool dry_run = false;
  // The manifest's format: 1, or 2, where every file of at least
  // k_chunked_file_bytes is also published as chunks and a big build's
  // file list is published in pages.
  std::uint64_t format = 1;
  // When and where format 2 cuts the file list into pages. Tests page
  // small builds.
  PageRule pages;
  // After the publish, remove the objects that neither the current manifest
  // nor the manifests of the last `prune` earlier builds name.
  std::optional<std::uint32_t> prune;
  // Called from the caller's thread as the objects are made, in the
  // manifest's order.
  std::function<void(const Progress&)> on_progress;
  // How many threads hash and pack at once; 0: one per core (at most 8)
  // to hash, eight to make objects (see object_makers).
  unsigned workers = 0;
  // How long a rename waits for a web server to let go of the file it
  // replaces. Tests shorten it.
  std::chrono::milliseconds rename_budget{std::chrono::seconds(10)};
};

// An object this run made (or, in a dry run, would make).
struct NewObject {
  std::string sha256;
  std::uint64_t packed = 0;  // its size
  std::string path;          // the first file of the build with this content
  bool remade = false;       // one was there under its name but not whole
};

// What a prune removed.
struct Pruned {
  std::size_t kept_builds = 0;  // manifests whose objects were kept, the current one included
  std::vector<std::string> removed;  // object names, "game/objects/{sha256}.bin", in byte order
  std::uint64_t bytes = 0;
};

struct Published {
  // As written to game/manifest.json, with the files of its pages.
  vn_update::Manifest manifest;
  std::size_t objects = 0;       // distinct contents, one object each
  std::size_t packed_now = 0;    // objects packed by this run; the others were there
  std::size_t repacked = 0;      // of those, objects that were there but not whole
  std::vector<NewObject> new_objects;  // the packed_now objects, in the manifest's order
  // Format 2: the distinct chunk lists and the distinct chunks they name,
  // and those of each packed by this run (in the manifest's order, each
  // once, `path` the first file that has it).
  std::size_t chunk_lists = 0;
  std::size_t chunks = 0;
  std::vector<NewObject> new_chunk_lists;
  std::vector<NewObject> new_chunks;
  // Format 2, a build whose list is in pages (manifest.pages): those packed
  // by this run, in order, `path` being "page {n}".
  std::vector<NewObject> new_pages;
  // The build's files against the folder's manifest before (all added when
  // there was none), each in byte order.
  std::optional<std::string> before;  // the version name of that manifest
  std::vector<std::string> added, changed, removed;
  std::optional<Pruned> pruned;
};

[[nodiscard]] std::expected<Published, vn_update::Error> publish_build(const Request& request);

// Where the website's files lie in the output folder.
[[nodiscard]] fs::path manifest_path(const fs::path& output_folder);
[[nodiscard]] fs::path signature_path(const fs::path& output_folder);
[[nodiscard]] fs::path objects_folder(const fs::path& output_folder);
[[nodiscard]] fs::path object_path(const fs::path& output_folder, const std::string& sha256);
// Every build published into the folder keeps its manifest here, as
// game/builds/{version name}.json, for prune to know what earlier builds need.
[[nodiscard]] fs::path builds_folder(const fs::path& output_folder);

}  // namespace publish
