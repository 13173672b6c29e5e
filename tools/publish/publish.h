// Publishing a build: from a folder with the game's files to the folder a
// website serves under its base address.
//
//   {output}/game/manifest.json          the manifest of the build
//   {output}/game/manifest.json.sig      the maker's signature over it, when a key is given
//   {output}/game/objects/{sha256}.bin   each distinct file content, packed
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
#include <optional>
#include <string>

#include "update/error.h"
#include "update/manifest.h"

namespace publish {

namespace fs = std::filesystem;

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
  // How long a rename waits for a web server to let go of the file it
  // replaces. Tests shorten it.
  std::chrono::milliseconds rename_budget{std::chrono::seconds(10)};
};

struct Published {
  vn_update::Manifest manifest;  // as written to game/manifest.json
  std::size_t objects = 0;       // distinct contents, one object each
  std::size_t packed_now = 0;    // objects packed by this run; the others were there
  std::size_t repacked = 0;      // of those, objects that were there but not whole
};

[[nodiscard]] std::expected<Published, vn_update::Error> publish_build(const Request& request);

// Where the website's files lie in the output folder.
[[nodiscard]] fs::path manifest_path(const fs::path& output_folder);
[[nodiscard]] fs::path signature_path(const fs::path& output_folder);
[[nodiscard]] fs::path objects_folder(const fs::path& output_folder);
[[nodiscard]] fs::path object_path(const fs::path& output_folder, const std::string& sha256);

}  // namespace publish
