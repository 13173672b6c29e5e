// Opening the connection of one web request: name resolution, TCP with a
// time-out per address, and TLS for https.
#pragma once

#include <atomic>
#include <expected>

#include "update/http/address.h"
#include "update/http/connection.h"
#include "update/http/fetch_options.h"
#include "update/http/http_error.h"

namespace vn_update {

// Tries the server's addresses in the resolver's order until one answers;
// for https starts TLS, whose handshake then runs inside the first writes
// and reads (resuming the session of an earlier connection to the same host
// and port, where the configuration kept one). Fails with Unreachable (naming the last address's trouble),
// Stalled when the deadline passes, Invalid for TLS.
[[nodiscard]] std::expected<Connection, HttpError> connect(const WebAddress& address,
                                                           const FetchOptions& options,
                                                           Deadline deadline,
                                                           const std::atomic<bool>& cancel);

}  // namespace vn_update
