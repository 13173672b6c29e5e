// Reading the website's manifest, game/manifest.json.
#pragma once

#include <expected>
#include <string_view>

#include "update/fetch/update_error.h"
#include "update/http/fetch_options.h"
#include "update/manifest.h"

namespace vn_update {

// The manifest under `base` (a "/" is added when it lacks one), read within
// 10 s unless `options` set a time limit, and never from another server than
// the base's. A manifest of a newer format gives NewerFormat with what it
// says about itself, so that the launcher can still replace itself.
//
// With the maker's public key (`maker_key_pem`, PEM; empty for a launcher
// built without one, which asks for no signature), game/manifest.json.sig
// is fetched right after the manifest, under the same rules, and the
// manifest's bytes are read only once it proves them: a signature that is
// missing, too long or wrong gives NotSigned.
[[nodiscard]] std::expected<Manifest, UpdateError> get_manifest(std::string_view base,
                                                                const FetchOptions& options,
                                                                std::string_view maker_key_pem = {});

}  // namespace vn_update
