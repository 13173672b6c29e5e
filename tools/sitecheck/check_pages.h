// The pages of a paged format-2 manifest, fetched and read as a launcher
// reads them: without them the site's manifest names no files.
#pragma once

#include <optional>
#include <string_view>

#include "check.h"
#include "update/http/fetch_options.h"
#include "update/manifest.h"

namespace sitecheck {

// Downloads each page's object of `manifest` (as get_manifest gives it,
// its files not yet read) into memory, no more than a page's text can
// pack to, proves it as every object is proved (its size, that it inflates
// to the page's size and its SHA-256) and adds its files with the
// launcher's rules, in order; then holds the whole list to the rules.
// Pages come several at a time, as the launcher fetches objects. The first
// problem ends it: the files are then not known.
[[nodiscard]] std::optional<Problem> read_site_pages(std::string_view base, vn_update::Manifest& manifest,
                                                     const vn_update::FetchOptions& options);

}  // namespace sitecheck
