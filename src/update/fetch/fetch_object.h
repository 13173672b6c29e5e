// Making sure that the downloads folder holds the object of one file of the
// manifest: downloading it when it is missing, taking up a ".part" file left
// by an earlier try, and trying again after trouble on the line.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/http/kept_connection.h"
#include "update/manifest.h"

namespace vn_update {

// Where the website keeps the object of a file with this SHA-256:
// "{base}game/objects/{sha256}.bin" ("/" added to the base when it lacks one).
[[nodiscard]] std::string object_address(std::string base, std::string_view sha256);

// What one downloading thread brings to every object it fetches: the flag
// that stops it (the person's Cancel, or the pool's stop) and the
// connection it keeps between objects.
struct FetchLane {
  const std::atomic<bool>& stop;
  KeptConnection connection;
};

// On success the object is at object_path(root, entry.sha256) with exactly
// `entry.packed` bytes; its content is proved only when it is unpacked. A
// present object of the right size is taken without a request.
//
// Unreachable, Stalled and LineCut are tried again after each of the
// config's waits; a try that moved 256 KiB or more starts the count of waits
// afresh. 404 gives NotOnWebsite naming the entry's path; the lane's stop
// (also during a wait) gives Cancelled and keeps the ".part" file for the
// next run. Sends a Fetch record, then Download records, and adds to the
// context's counts.
[[nodiscard]] std::expected<void, UpdateError> fetch_object(FetchContext& context, const FileEntry& entry,
                                                            FetchLane& lane);

// Deletes the object and its ".part" file so that the next fetch starts from
// zero; a file already gone is fine.
[[nodiscard]] std::expected<void, UpdateError> remove_object(const std::filesystem::path& object);

}  // namespace vn_update
