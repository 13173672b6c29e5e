// One GET over HTTP/1.1: a connection (a new one, or one kept from an
// earlier request to the same server), the request, the answer's head, and
// up to three redirects followed. The caller then reads the body from the
// connection that the response hands over.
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
#include "update/http/kept_connection.h"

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
  // The server lets the connection carry another request once this
  // answer's body is read to its end.
  bool keeps_connection = false;
};

// Redirects beyond this many in a row fail.
inline constexpr int k_most_redirects = 3;

// Any status other than a redirect gives the response: judging it is the
// caller's. The deadline and the extra headers hold for every hop.
//
// Without `kept`, every hop has a connection of its own that carries one
// request ("Connection: close"). With it, a hop to the kept connection's
// server goes over that connection; when the server closed it before any
// byte of the answer came, the request goes again over a new connection,
// and that is no failure. Giving the response's connection back to `kept`
// once its body is read is the caller's.
[[nodiscard]] std::expected<Response, HttpError> exchange(const WebAddress& address,
                                                          std::span<const ExtraHeader> extra_headers,
                                                          const FetchOptions& options,
                                                          Deadline deadline,
                                                          const std::atomic<bool>& cancel,
                                                          KeptConnection* kept = nullptr);

// The request's bytes, CR LF after each line and an empty line at the end;
// "Connection: close" unless the connection is to be kept.
[[nodiscard]] std::string request_text(const WebAddress& address,
                                       std::span<const ExtraHeader> extra_headers,
                                       bool keep_connection = false);

}  // namespace vn_update
