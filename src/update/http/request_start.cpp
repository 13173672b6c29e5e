/*
 * Moves the parser's address or message out of the local result instead of copying it; without a
 * time limit the deadline is empty.
 */
#include "update/http/request_start.h"

namespace vn_update {

std::expected<WebAddress, HttpError> address_to_fetch(std::string_view text) {
  auto address = parse_address(text);
  if (!address) return std::unexpected(HttpError::invalid(std::move(address.error())));
  return std::move(*address);
}

Deadline deadline_for(const FetchOptions& options) {
  if (!options.time_limit) return std::nullopt;
  return Clock::now() + *options.time_limit;
}

}  // namespace vn_update
