// The pages of a manifest of the website's folder (the current one, or a
// build's copy in game/builds/), read from their objects there.
#pragma once

#include <expected>
#include <filesystem>

#include "update/error.h"
#include "update/manifest.h"
#include "update/unpack.h"

namespace publish {

// Reads the files of `manifest` (as parse_manifest gives it) from its
// pages' objects in `output_folder`, each unpacked into memory and proved
// as every object is, and holds the whole list to the launcher's rules.
// Nothing is read for a manifest without pages. Fails with "the page
// game/objects/{sha256}.bin {what is wrong with the object}" or the rule
// the pages break ("page 2: ...", "the pages: ...").
[[nodiscard]] std::expected<void, vn_update::Error> read_folder_pages(const std::filesystem::path& output_folder,
                                                                      vn_update::Manifest& manifest,
                                                                      vn_update::Unpacker& unpacker);

}  // namespace publish
