// Getting a file whose exact size is known in advance (from the manifest)
// into a ".part" file. What an earlier try left there is taken up again with
// a range request; an answer that does not fit the known size is refused.
// Renaming or checking the finished file is the caller's.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "update/http/fetch_options.h"
#include "update/http/http_error.h"
#include "update/http/kept_connection.h"

namespace vn_update {

// Told how many bytes the ".part" file holds: at the start and the end of
// each try and at most once per 64 KiB in between. The count may go back
// (to 0) when a download starts again. Called on the downloading thread;
// must be quick.
using ProgressFn = void (*)(void* context, std::uint64_t bytes_in_file);

// On success the ".part" file holds exactly `expected_size` bytes, flushed to
// the disk unless `flush` is false (a file proved before every use, which a
// power cut costs no more than a download again). On failure it keeps what can be taken up by the next try, and
// is deleted when it cannot be (the server's file does not fit). `progress`
// may be null. With `kept`, the request may go over the connection kept
// there, and the connection goes back there when the server allows it.
[[nodiscard]] std::expected<void, HttpError> download_to_file(std::string_view address,
                                                              const std::filesystem::path& part_path,
                                                              std::uint64_t expected_size,
                                                              ProgressFn progress, void* progress_context,
                                                              const std::atomic<bool>& cancel,
                                                              const FetchOptions& options,
                                                              KeptConnection* kept = nullptr,
                                                              bool flush = true);

}  // namespace vn_update
