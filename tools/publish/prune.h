// Pruning the website's folder: the objects that no kept build needs go,
// with the manifests of the builds let go.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "publish.h"
#include "update/error.h"
#include "update/manifest.h"

namespace publish {

// Removes the objects that neither `current` (with its files) nor the last
// `keep` other builds of game/builds/ name (with the pages and chunk lists
// of format 2 and the chunks they list), and the manifests of the builds
// not kept. A build manifest, or a kept build's page or chunk list, that
// does not read stops the prune before anything is removed: what it needs
// is unknown.
[[nodiscard]] std::expected<Pruned, vn_update::Error> prune(const fs::path& output_folder,
                                                            const vn_update::Manifest& current,
                                                            std::uint32_t keep);

}  // namespace publish
