// The chunks of a format-2 site, fetched and proved as an update will:
// each chunk list, each chunk, and that a file's chunks in their list's
// order make the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "check.h"
#include "update/http/fetch_options.h"
#include "update/manifest.h"

namespace sitecheck {

struct ChunksChecked {
  std::vector<Problem> problems;
  std::size_t lists = 0;   // distinct chunk lists
  std::size_t chunks = 0;  // distinct chunks of the lists that read
};

// For each distinct chunk list the manifest names: downloads its object
// into `folder`, proves it (its size, that it inflates to the list's size
// and its SHA-256) and reads it with the launcher's rules; then downloads
// and proves each distinct chunk once, and hashes each file's chunks in
// order against the file's SHA-256, a chunk at a time. A chunk stays in
// `folder` until its last use. Objects come several at a time, as the
// launcher fetches them; problems come in the manifest's order, and the
// first that says the site cannot be reached ends the check.
[[nodiscard]] ChunksChecked check_chunks(std::string_view base, const vn_update::Manifest& manifest,
                                         const vn_update::FetchOptions& options,
                                         const std::filesystem::path& folder);

}  // namespace sitecheck
