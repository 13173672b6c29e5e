#include "update/http/tls_server_name.h"

#include <algorithm>

#include "sys/socket.h"

namespace vn_update {
namespace {

bool is_dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Labels of 1 to 63 letters, digits, "-" (not at either end) and "_", at
// most 253 characters, one final dot allowed; the last label is not all
// digits, so that a broken IPv4 literal is no name either.
bool is_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool last_all_digits = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::ranges::all_of(label, is_dns_label_char)) return false;
    last_all_digits = std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; });
    if (dot == name.size()) break;
    start = dot + 1;
  }
  return !last_all_digits;
}

}  // namespace

std::optional<vn_sys::TlsServerName> tls_server_name(std::string_view host) {
  if (is_dns_name(host)) return vn_sys::TlsServerName{std::string(host), false};
  if (!vn_sys::parse_ip_literal(host).empty()) return vn_sys::TlsServerName{std::string(host), true};
  return std::nullopt;
}

}  // namespace vn_update
