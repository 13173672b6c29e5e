/*
 * Fetches a small document whole into a string. The address is checked and the deadline set before
 * the exchange; then the status, the body's framing and the pieces read are judged in that order.
 * Every failure leaves at once with an HttpError, so a partly read body is never returned.
 */
#include "update/http/get_to_memory.h"

#include <array>
#include <atomic>

#include "update/http/body.h"
#include "update/http/exchange.h"
#include "update/http/request_start.h"

namespace vn_update {
namespace {

constexpr std::size_t k_piece_size = 16384;

}  // namespace

std::expected<std::string, HttpError> get_to_memory(std::string_view address, std::uint64_t cap,
                                                    const FetchOptions& options) {
  const auto parsed = address_to_fetch(address);
  if (!parsed) return std::unexpected(parsed.error());
  const Deadline deadline = deadline_for(options);
  // A stale manifest would hide a new version from the launcher.
  const ExtraHeader no_cache[] = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  // The user waits for this one: it ends by its time limit, not by Cancel.
  const std::atomic<bool> never_set{false};
  auto response = exchange(*parsed, no_cache, options, deadline, never_set);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 404) return std::unexpected(HttpError::not_found());
  if (response->status != 200) {
    const std::string* retry_after = first_header(response->headers, "retry-after");
    return std::unexpected(HttpError::status(response->status, retry_after ? *retry_after : std::string()));
  }

  const auto over_cap = [&] {
    return std::unexpected(
        HttpError::invalid(std::string(address) + " is over " + std::to_string(cap) + " bytes"));
  };
  const auto framing = body_framing(response->headers);
  if (!framing) return std::unexpected(framing.error());
  std::string body;
  if (framing->kind == BodyFraming::Kind::Length) {
    // A declared length is judged before any body byte is read, so the reserve below asks for at
    // most `cap` bytes. A length equal to `cap` passes.
    if (framing->length > cap) return over_cap();
    body.reserve(static_cast<std::size_t>(framing->length));
  }
  BodyReader reader(*framing);
  std::array<std::uint8_t, k_piece_size> piece;
  for (;;) {
    const auto count = read_body(reader, response->connection, piece, never_set);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return body;
    body.append(reinterpret_cast<const char*>(piece.data()), *count);
    // Without a declared length this check alone holds the cap. It runs after the append, so the
    // string can pass `cap` by up to one piece (16384 bytes) before the body is refused.
    if (body.size() > cap) return over_cap();
  }
}

}  // namespace vn_update
