// The launcher program a build is published with: its manifest entry, read
// from the file itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "update/error.h"
#include "update/manifest.h"

namespace publish {

namespace fs = std::filesystem;

struct LauncherFile {
  vn_update::LauncherEntry entry;  // file name, marker version, size, SHA-256
  std::string content;             // the whole program, to be copied as is
};

// Reads the launcher whole (it is at most 256 MiB; a larger file is refused
// before it is read). The entry is not checked here: it is checked with the
// manifest it goes into.
[[nodiscard]] std::expected<LauncherFile, vn_update::Error> read_launcher(const fs::path& path);

}  // namespace publish
