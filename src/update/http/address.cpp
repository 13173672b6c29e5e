/*
 * Parses web addresses into their parts, prints them again and works out where a reference leads.
 * parse_address checks in a fixed order and stops at the first failure: encoding, blanks, scheme,
 * user, host and port, and last whether plain http stays on this PC. Host and port are split by
 * read_host_and_port, which hands a reason back for parse_address to complete with the input.
 * join_address only builds a text, so its result has to go through parse_address before it is used
 * as an address.
 */
#include "update/http/address.h"

#include <optional>

#include "sys/unicode.h"

namespace vn_update {
namespace {

// The reasons are constants that last as long as the program, so read_host_and_port can return
// views of them. All but k_plain_http are completed with the input by refusal().
constexpr std::string_view k_space_or_control = "a space or a control character in the address";
constexpr std::string_view k_not_web = "not an http or https address";
constexpr std::string_view k_user = "an address may not name a user";
constexpr std::string_view k_broken_address = "a broken address";
constexpr std::string_view k_broken_port = "a broken port";
constexpr std::string_view k_no_server = "no server name";
constexpr std::string_view k_plain_http = "plain http only on this PC";

// How an address begins, in any case.
constexpr std::string_view k_https_start = "https://";
constexpr std::string_view k_http_start = "http://";

constexpr std::uint16_t k_https_port = 443;
constexpr std::uint16_t k_http_port = 80;

std::string refusal(std::string_view reason, std::string_view input) {
  std::string out(reason);
  out += ": ";
  out += input;
  return out;
}

bool has_space_or_control(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    // next_code_point moves `pos` on, which is why the loop has no step of its own. Whole
    // characters are looked at, as some blanks take several bytes; parse_address has made sure of
    // valid UTF-8 before.
    if (vn_sys::is_space_or_control(vn_sys::next_code_point(utf8, pos))) return true;
  }
  return false;
}

// An unsigned 16-bit decimal number with an optional "+", never 0.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one "+" is dropped, so in "++1" the second one fails as a non-digit. Leading zeros are
  // accepted: "0065535" is 65535.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Fills host and port from the authority, or gives the reason it fails.
std::optional<std::string_view> read_host_and_port(std::string_view auth, WebAddress& out) {
  if (auth.starts_with('[')) {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return k_broken_address;
    const std::string_view literal = auth.substr(1, close - 1);
    for (const char c : literal) {
      if (!is_ipv6_char(c)) return k_broken_address;
    }
    // Every IPv6 literal has a ":". Without one the host would be printed
    // without brackets (or empty) and read back as something else.
    if (literal.find(':') == std::string_view::npos) return k_broken_address;
    const std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return k_broken_address;
      const auto port = parse_port(after.substr(1));
      if (!port) return k_broken_port;
      // Without a port after the bracket, `out.port` keeps the scheme's default that parse_address
      // set before the call.
      out.port = *port;
    }
    out.host = literal;
    return std::nullopt;
  }
  std::string_view host = auth;
  // The last colon splits off the port, and the port is judged before the host. "::1" without
  // brackets thus gives port 1 and the host ":", which is refused as no server name.
  if (const std::size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
    const auto port = parse_port(auth.substr(colon + 1));
    if (!port) return k_broken_port;
    out.port = *port;
    host = auth.substr(0, colon);
  }
  if (host.empty()) return k_no_server;
  for (const char c : host) {
    if (!is_name_char(c)) return k_no_server;
  }
  // Lower case makes equal names compare equal and lets "LOCALHOST" pass is_loopback, which
  // compares exactly.
  out.host = vn_sys::ascii_lower(host);
  return std::nullopt;
}

}  // namespace

std::string_view scheme_text(const WebAddress& address) { return address.https ? "https" : "http"; }

std::expected<WebAddress, std::string> parse_address(std::string_view text) {
  // Bytes that are no UTF-8 are no characters at all; the message shows them
  // replaced so that it stays a readable text wherever it goes.
  if (!vn_sys::is_valid_utf8(text)) return std::unexpected(refusal(k_broken_address, vn_sys::utf8_lossy(text)));
  if (has_space_or_control(text)) return std::unexpected(refusal(k_space_or_control, text));

  WebAddress out;
  std::string_view rest;
  if (vn_sys::starts_with_ascii_any_case(text, k_https_start)) {
    out.https = true;
    rest = text.substr(k_https_start.size());
  } else if (vn_sys::starts_with_ascii_any_case(text, k_http_start)) {
    out.https = false;
    rest = text.substr(k_http_start.size());
  } else {
    return std::unexpected(refusal(k_not_web, text));
  }

  // The authority ends at the first of the three, so an "@" or ":" later in the path or query is
  // not taken for a user or a port.
  const std::size_t cut = rest.find_first_of("/?#");
  const std::string_view auth = rest.substr(0, cut);
  const std::string_view remainder = cut == std::string_view::npos ? "/" : rest.substr(cut);
  if (auth.find('@') != std::string_view::npos) return std::unexpected(refusal(k_user, text));

  const std::string_view path = remainder.substr(0, remainder.find('#'));
  out.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);

  // Must come before read_host_and_port, which overwrites the port only when the address names
  // one.
  out.port = out.https ? k_https_port : k_http_port;
  if (const auto reason = read_host_and_port(auth, out)) {
    return std::unexpected(refusal(*reason, text));
  }
  // Needs the finished host, lower-cased and without brackets, so it can only come last.
  if (!out.https && !is_loopback(out.host)) return std::unexpected(std::string(k_plain_http));
  return out;
}

std::string authority(const WebAddress& address) {
  std::string out;
  if (address.host.find(':') != std::string::npos) {
    out = "[" + address.host + "]";
  } else {
    out = address.host;
  }
  // The default depends on the scheme: port 443 is left out for https but printed for http.
  if (address.port != (address.https ? k_https_port : k_http_port)) {
    out += ":" + std::to_string(address.port);
  }
  return out;
}

std::string address_text(const WebAddress& address) {
  std::string out(scheme_text(address));
  out += "://";
  out += authority(address);
  out += address.path;
  return out;
}

std::string join_address(const WebAddress& base, std::string_view reference) {
  // A reference that is no UTF-8 is passed on untrimmed: parse_address
  // refuses it with its own message.
  const std::string_view ref = vn_sys::is_valid_utf8(reference) ? vn_sys::trim_unicode(reference) : reference;
  // The "//" is part of the test, so "http:x" is not absolute and is joined to the folder of the
  // base like a file name.
  if (vn_sys::starts_with_ascii_any_case(ref, k_http_start) ||
      vn_sys::starts_with_ascii_any_case(ref, k_https_start)) {
    return std::string(ref);
  }
  std::string out(scheme_text(base));
  // Has to come before the test for a single "/", which would match as well and keep the base's
  // server.
  if (ref.starts_with("//")) {
    out += ":";
    out += ref;
    return out;
  }
  out += "://";
  out += authority(base);
  if (ref.starts_with('/')) {
    out += ref;
    return out;
  }
  std::string_view directory = base.path;
  // The query goes first because it may hold a "/" itself: "/dir/file?q=/x" becomes "/dir/file"
  // and then "/dir/".
  directory = directory.substr(0, directory.find('?'));
  directory = directory.substr(0, directory.rfind('/') + 1);  // npos + 1 is 0
  out += directory;
  out += ref;
  return out;
}

bool is_loopback(std::string_view host) {
  // Whole names are compared, so "localhost.example" does not pass. The host must come in the form
  // WebAddress keeps it.
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace vn_update
