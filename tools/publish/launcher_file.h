// The launcher program a build is published with: its manifest entry, read
// from the file itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/error.h"
#include "update/manifest.h"

namespace publish {

namespace fs = std::filesystem;

// Followed in a launcher program by the maker's public key it was built
// with (PEM, "-----BEGIN PUBLIC KEY-----") and a zero byte; by the zero byte
// alone in one built without a key (cmake/maker_key.cpp.in writes it).
inline constexpr std::string_view k_maker_key_marker = "VARNEL-MAKER-KEY=";

struct LauncherFile {
  vn_update::LauncherEntry entry;  // file name, marker version, size, SHA-256
  std::string content;             // the whole program, to be copied as is
  std::string maker_key;           // the public key (PEM) built in; empty: none
};

// The maker's key a launcher program's bytes carry: the first marker
// followed by a PEM public key up to a zero byte. Empty when there is none.
[[nodiscard]] std::string built_in_maker_key(std::string_view bytes);

// Reads the launcher whole (it is at most 256 MiB; a larger file is refused
// before it is read). The entry is not checked here: it is checked with the
// manifest it goes into.
[[nodiscard]] std::expected<LauncherFile, vn_update::Error> read_launcher(const fs::path& path);

}  // namespace publish
