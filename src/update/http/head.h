// The head of a server's answer: the status line and the headers, read a
// line at a time and bounded in size.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "update/http/connection.h"
#include "update/http/http_error.h"

namespace vn_update {

// The longest head accepted, counting every line end.
inline constexpr std::size_t k_head_limit = 16384;

// One header of the answer, in the order it came; repeated names stay.
struct Header {
  std::string name;   // ASCII lower case, trimmed
  std::string value;  // trimmed
  bool operator==(const Header&) const = default;
};

struct Head {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  bool http_1_0 = false;  // the status line said HTTP/1.0
};

// Reads up to and including the empty line that ends the head. Empty lines
// before the status line are skipped, header lines without ":" ignored.
[[nodiscard]] std::expected<Head, HttpError> read_head(Connection& connection,
                                                       const std::atomic<bool>& cancel);

// A raw line as text: bad UTF-8 replaced, the line end (every CR and LF at
// the end) removed.
[[nodiscard]] std::string decode_line(std::string_view raw);

// Whether the server lets the connection carry another request after this
// answer: HTTP/1.1 without "close" among the Connection header's tokens.
[[nodiscard]] bool keeps_connection(const Head& head);

// The value of the first header with this (lower-case) name, if any.
[[nodiscard]] const std::string* first_header(const std::vector<Header>& headers,
                                              std::string_view name);

}  // namespace vn_update
