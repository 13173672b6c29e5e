// One GET over HTTP/1.1: a new connection, the request, the answer's head,
// and up to three redirects followed. The caller then reads the body from
// the connection that the response hands over.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "update/http/address.h"
#include "update/http/connection.h"
#include "update/http/fetch_options.h"
#include "update/http/head.h"
#include "update/http/http_error.h"

namespace vn_update {

// A header the caller adds to the request, such as Range.
struct ExtraHeader {
  std::string name;
  std::string value;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  WebAddress address;     // the address that answered, after redirects
  Connection connection;  // at the body's first byte; closed with the response
};

// Redirects beyond this many in a row fail.
inline constexpr int k_most_redirects = 3;

// Any status other than a redirect gives the response: judging it is the
// caller's. The deadline and the extra headers hold for every hop.
[[nodiscard]] std::expected<Response, HttpError> exchange(const WebAddress& address,
                                                          std::span<const ExtraHeader> extra_headers,
                                                          const FetchOptions& options,
                                                          Deadline deadline,
                                                          const std::atomic<bool>& cancel);

// The request's bytes, CR LF after each line and an empty line at the end.
[[nodiscard]] std::string request_text(const WebAddress& address,
                                       std::span<const ExtraHeader> extra_headers);

}  // namespace vn_update
