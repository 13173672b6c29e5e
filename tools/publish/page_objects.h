// A big build's file list published as pages (manifest format 2): each
// page's text is an object like a file's, named by its SHA-256, packed the
// same way, kept when it is there and whole. The pages go in with the
// other objects, before the manifest that names them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "page_cuts.h"
#include "publish.h"
#include "update/error.h"
#include "update/manifest.h"

namespace publish {

// When the manifest needs pages by `rule` (its pages not yet named): cuts
// its files into pages and names each in `manifest.pages` with its text's
// size and SHA-256 and, until its object is made, the text's size as its
// packed size. Gives the pages' texts, in order; none when the manifest
// lists its files itself.
[[nodiscard]] std::vector<std::string> lay_out_pages(vn_update::Manifest& manifest, const PageRule& rule);

// Lays out the manifest's pages by the request's rule and makes each
// page's object (in a dry run only measured), several at a time; fills in
// their packed sizes and adds those packed by this run to
// `published.new_pages`. Gives the pages' texts, for the manifest to be
// read back as a launcher reads it.
[[nodiscard]] std::expected<std::vector<std::string>, vn_update::Error> make_page_objects(
    const Request& request, vn_update::Manifest& manifest, Published& published);

}  // namespace publish
