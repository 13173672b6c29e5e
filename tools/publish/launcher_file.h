// The launcher program a build is published with: its manifest entry, read
// from the file itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/error.h"
#include "update/manifest.h"

namespace publish {

namespace fs = std::filesystem;

// Every launcher carries this text, its version and a zero byte among its
// constant data.
inline constexpr std::string_view k_version_marker = "VARNEL-LAUNCHER-VERSION=";

// The version a launcher file names, read the way a launcher reads it: the
// first marker followed, within 32 bytes, by a zero byte with a version
// number before it; other occurrences are passed over.
[[nodiscard]] std::optional<std::string> marker_version(std::string_view bytes);

struct LauncherFile {
  vn_update::LauncherEntry entry;  // file name, marker version, size, SHA-256
  std::string content;             // the whole program, to be copied as is
};

// Reads the launcher whole (it is at most 256 MiB; a larger file is refused
// before it is read). The entry is not checked here: it is checked with the
// manifest it goes into.
[[nodiscard]] std::expected<LauncherFile, vn_update::Error> read_launcher(const fs::path& path);

}  // namespace publish
