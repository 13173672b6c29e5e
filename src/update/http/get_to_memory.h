// Getting a small document, the website's manifest, into memory: with a size
// cap, past any cache on the way, and not cancellable by the user (only its
// time limit and the stall time-out end it).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "update/http/fetch_options.h"
#include "update/http/http_error.h"

namespace vn_update {

// The body's bytes for status 200; NotFound for 404, Status for any other
// status. A body over `cap` bytes fails with "{address} is over {cap} bytes",
// {address} being `address` as given.
[[nodiscard]] std::expected<std::string, HttpError> get_to_memory(std::string_view address,
                                                                  std::uint64_t cap,
                                                                  const FetchOptions& options);

}  // namespace vn_update
