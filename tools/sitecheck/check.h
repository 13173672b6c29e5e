// Checking a website as the launcher sees it: the manifest read with the
// launcher's own request and rules, then every object and the launcher
// file fetched once and proved the way an update proves them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/exit_code.h"
#include "update/http/fetch_options.h"
#include "update/manifest.h"

namespace sitecheck {

// One thing found wrong: the launcher's own text for it, and the exit code
// it stands for (WebsiteUnreachable, FilesNotRight, or NotWritable when this
// PC's temporary folder fails).
struct Problem {
  vn_launcher::ExitCode code = vn_launcher::ExitCode::FilesNotRight;
  std::string text;
};

// `base` ends with "/". With the maker's public key (PEM), the manifest must
// be signed with it, as a launcher built with that key requires. A paged
// manifest comes with the files of its pages (read_site_pages).
[[nodiscard]] std::expected<vn_update::Manifest, Problem> read_site_manifest(
    std::string_view base, const vn_update::FetchOptions& options, std::string_view maker_key_pem = {});

struct FilesChecked {
  std::vector<Problem> problems;  // none: all is right
  std::size_t chunk_lists = 0;    // format 2: the distinct chunk lists
  std::size_t chunks = 0;         // and the distinct chunks of those that read
};

// Downloads each distinct object once into a temporary folder of its own
// (removed on the way out) and unpacks it against every entry that names it;
// in format 2 each chunk list and chunk (check_chunks); then the launcher
// entry's file, by size and SHA-256. Stops at the first problem that says
// the site cannot be reached.
[[nodiscard]] FilesChecked check_files(std::string_view base, const vn_update::Manifest& manifest,
                                       const vn_update::FetchOptions& options);

// What the website's answers show that players' launchers live with but
// should not have to: each a "sitecheck: warning: ..." line, no failure.
struct Presence {
  std::vector<Problem> problems;
  std::vector<std::string> warnings;  // each kind once
};

// Asks for the first byte of each distinct object (`Range: bytes=0-0`,
// several at a time over kept connections, as check_files downloads), which
// proves each is there with the manifest's packed size without downloading
// it; with `first_only`, only the first object, to see how the server
// answers a range. Also looks at how the manifest is served (Cache-Control).
[[nodiscard]] Presence check_presence(std::string_view base, const vn_update::Manifest& manifest,
                                      const vn_update::FetchOptions& options, bool first_only = false);

// How many distinct objects the manifest names.
[[nodiscard]] std::size_t object_count(const vn_update::Manifest& manifest);

}  // namespace sitecheck
