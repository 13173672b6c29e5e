// Putting the wrong files of an installed version right: their objects
// fetched as an update fetches them, each file unpacked beside the version
// and moved over the wrong one, so that no other name of the old file (a
// hard link in another version) is written through.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/manifest.h"
#include "update/verify.h"

namespace vn_update {

struct Repaired {
  std::uint64_t files = 0;          // files put right
  std::uint64_t bytes_fetched = 0;  // bytes received from the network
  bool operator==(const Repaired&) const = default;
};

// Puts each wrong file of the version `manifest` describes right. The
// caller holds the update lock of the context. Before anything is fetched:
// a wrong file that is held open gives InUse, too little room on the volume
// gives NoRoom. Objects come by fetch_objects (resume, retries, several at
// once); one that unpacks wrong is fetched again once, then CameTwice. A
// folder in a file's place is removed; files not in the manifest are not
// touched. Cancel is looked at between files: the files put right stay
// right and what was downloaded stays for the next try, as on any failure.
// The objects of a repair that ends well are removed.
[[nodiscard]] std::expected<Repaired, UpdateError> repair_files(FetchContext& context, const Manifest& manifest,
                                                                std::span<const WrongFile> wrong);

}  // namespace vn_update
