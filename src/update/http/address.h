// Web addresses: https to any server, plain http to this PC only. No
// percent-decoding, no dot-segment resolution, no internationalised names;
// whatever the parser does not accept it refuses with a short message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vn_update {

struct WebAddress {
  bool https = true;
  std::string host;  // ASCII, lower-cased; an IPv6 literal without its brackets
  std::uint16_t port = 443;  // never 0
  std::string path = "/";    // with its query, without the fragment; begins with "/"
  bool operator==(const WebAddress&) const = default;
};

// The address, or the message that says why not: "{reason}: {input}", or
// "plain http only on this PC". Input that is not UTF-8 is refused and shown
// with U+FFFD in place of each bad sequence.
[[nodiscard]] std::expected<WebAddress, std::string> parse_address(std::string_view text);

// "https" or "http".
[[nodiscard]] std::string_view scheme_text(const WebAddress& address);

// The host (in brackets when it has a ":"), then ":{port}" unless the port is
// the scheme's default.
[[nodiscard]] std::string authority(const WebAddress& address);
// "{scheme}://{authority}{path}": how messages and log lines name an address.
[[nodiscard]] std::string address_text(const WebAddress& address);

// The address a reference (a Location value) leads to from `base`, as a text
// for parse_address. Relative references replace the last path segment; "."
// and ".." stay as they are.
[[nodiscard]] std::string join_address(const WebAddress& base, std::string_view reference);

// True exactly for "127.0.0.1", "localhost" and "::1".
[[nodiscard]] bool is_loopback(std::string_view host);

}  // namespace vn_update
