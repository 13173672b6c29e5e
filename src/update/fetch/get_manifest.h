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
[[nodiscard]] std::expected<Manifest, UpdateError> get_manifest(std::string_view base,
                                                                const FetchOptions& options);

}  // namespace vn_update
