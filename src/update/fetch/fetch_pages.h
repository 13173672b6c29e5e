// Getting the file list of a paged manifest: the pages an installed
// version keeps are read from its folder, the others fetched as objects,
// several at once, and read one at a time, so that memory holds one page's
// text beside the list however large the build.
#pragma once

#include <expected>

#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/manifest.h"

namespace vn_update {

// Fills `manifest.files` from its pages and holds the whole list to the
// manifest's rules (BadManifest). A page's object that does not unpack
// right is fetched again once, then CameTwice; one the website lacks gives
// NotOnWebsite. The objects stay in the downloads folder for staging, which
// writes the pages into the new version's folder. Does nothing for a
// manifest without pages.
[[nodiscard]] std::expected<void, UpdateError> fetch_pages(FetchContext& context, Manifest& manifest);

}  // namespace vn_update
