// What every request of a caller begins with: its address text parsed, and
// its time limit turned into a deadline counted from now.
#pragma once

#include <expected>
#include <string_view>

#include "update/http/address.h"
#include "update/http/connection.h"
#include "update/http/fetch_options.h"
#include "update/http/http_error.h"

namespace vn_update {

// The address, or Invalid with the parser's message.
[[nodiscard]] std::expected<WebAddress, HttpError> address_to_fetch(std::string_view text);

// Now plus the time limit, when there is one.
[[nodiscard]] Deadline deadline_for(const FetchOptions& options);

}  // namespace vn_update
