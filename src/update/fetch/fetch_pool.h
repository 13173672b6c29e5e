// Fetching the objects of a run several at once, each lane over a
// connection it keeps, so that a build of thousands of small files costs
// bytes on the line rather than round trips.
#pragma once

#include <expected>
#include <span>

#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/manifest.h"

namespace vn_update {

// Lanes (downloading threads, each with its connection) one run may use.
inline constexpr unsigned k_most_connections = 16;

// Fetches the object of every entry (each object once, where the list
// first names it) by fetch_object, started in list order on up to
// `config.connections` lanes at once; one lane fetches on the calling
// thread, one object after another.
//
// The calling thread alone touches the update lock: it keeps it fresh
// while the lanes work. When an object fails for good, no other starts and
// those running stop at once, keeping their ".part" files; the error is
// that of the first object in list order that failed. Cancel stops every
// lane the same way and gives Cancelled.
[[nodiscard]] std::expected<void, UpdateError> fetch_objects(FetchContext& context,
                                                             std::span<const FileEntry> entries);

}  // namespace vn_update
