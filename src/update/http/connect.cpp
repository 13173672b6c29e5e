#include "update/http/connect.h"

#include <algorithm>

#include "sys/socket.h"
#include "update/http/tls_config.h"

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

std::expected<vn_sys::Socket, HttpError> connect_socket(const WebAddress& address,
                                                        const FetchOptions& options,
                                                        Deadline deadline) {
  auto resolved = vn_sys::resolve(address.host, address.port);
  if (!resolved) {
    return std::unexpected(HttpError::unreachable(address.host + " was not found (" +
                                                  resolved.error().text() + ")"));
  }
  if (resolved->empty()) return std::unexpected(HttpError::unreachable(address.host + " has no address"));
  std::string last_trouble;
  for (const vn_sys::SocketAddress& socket_address : *resolved) {
    std::chrono::milliseconds timeout = options.connect_timeout;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::unexpected(HttpError::stalled());
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    auto socket = vn_sys::Socket::connect(socket_address, timeout);
    if (socket) return std::move(*socket);
    if (socket.error().timed_out) {
      last_trouble = socket_address.text() + " did not answer in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                     " s";
    } else {
      last_trouble = socket_address.text() + ": " + socket.error().error.text();
    }
  }
  return std::unexpected(HttpError::unreachable(last_trouble));
}

}  // namespace

std::optional<vn_sys::TlsServerName> tls_server_name(std::string_view host) {
  if (is_dns_name(host)) return vn_sys::TlsServerName{std::string(host), false};
  if (!vn_sys::parse_ip_literal(host).empty()) return vn_sys::TlsServerName{std::string(host), true};
  return std::nullopt;
}

std::expected<Connection, HttpError> connect(const WebAddress& address, const FetchOptions& options,
                                             Deadline deadline, const std::atomic<bool>& cancel) {
  auto socket = connect_socket(address, options, deadline);
  if (!socket) return std::unexpected(std::move(socket.error()));
  if (auto made = socket->set_non_blocking(); !made) {
    return std::unexpected(HttpError::line_cut(made.error().text()));
  }
  std::unique_ptr<vn_sys::Stream> stream;
  if (address.https) {
    const auto server_name = tls_server_name(address.host);
    if (!server_name) return std::unexpected(HttpError::invalid(address.host + " is not a name TLS can check"));
    std::shared_ptr<const vn_sys::TlsConfig> config = options.tls_config;
    if (!config) {
      auto shared = default_tls_config();
      if (!shared) return std::unexpected(HttpError::invalid(shared.error()));
      config = *shared;
    }
    auto tls = vn_sys::start_tls(*config, std::move(*socket), *server_name);
    if (!tls) return std::unexpected(HttpError::invalid("TLS: " + tls.error()));
    stream = std::move(*tls);
  } else {
    stream = std::make_unique<vn_sys::Socket>(std::move(*socket));
  }
  return Connection(std::move(stream), deadline, options.stall_timeout, cancel);
}

}  // namespace vn_update
