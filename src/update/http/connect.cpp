/*
 * Turns a web address into a Connection ready for the first request. The host is resolved, its
 * addresses are tried one after another, and the first socket that connects is made non-blocking
 * and, for https, wrapped in TLS. One deadline spans all these steps and then passes to the
 * Connection, so time spent here is gone for the request itself.
 */
#include "update/http/connect.h"

#include <algorithm>

#include "sys/socket.h"
#include "update/http/tls_config.h"
#include "update/http/tls_server_name.h"

namespace vn_update {
namespace {

std::expected<vn_sys::Socket, HttpError> connect_socket(const WebAddress& address,
                                                        const FetchOptions& options,
                                                        Deadline deadline,
                                                        const std::atomic<bool>& cancel) {
  auto resolved = vn_sys::resolve(address.host, address.port, {deadline, &cancel});
  if (!resolved) {
    switch (resolved.error().kind) {
      case vn_sys::ResolveError::Kind::TimedOut: return std::unexpected(HttpError::stalled());
      case vn_sys::ResolveError::Kind::Cancelled: return std::unexpected(HttpError::cancelled());
      case vn_sys::ResolveError::Kind::Failed: break;
    }
    return std::unexpected(HttpError::unreachable(address.host + " was not found (" +
                                                  resolved.error().error.text() + ")"));
  }
  if (resolved->empty()) return std::unexpected(HttpError::unreachable(address.host + " has no address"));
  // Overwritten by each failed address, so the final error names only the last one.
  std::string last_trouble;
  for (const vn_sys::SocketAddress& socket_address : *resolved) {
    std::chrono::milliseconds timeout = options.connect_timeout;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::unexpected(HttpError::stalled());
      // No address may use more than the deadline leaves: with 10 s allowed and 3 s left it gets 3
      // s. Rounding up keeps a rest of 0.4 ms from becoming a time-out of 0.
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

std::expected<Connection, HttpError> connect(const WebAddress& address, const FetchOptions& options,
                                             Deadline deadline, const std::atomic<bool>& cancel) {
  auto socket = connect_socket(address, options, deadline, cancel);
  if (!socket) return std::unexpected(std::move(socket.error()));
  // Comes after connecting, which has its own time-out. Connection counts on WouldBlock to get
  // back control and check the cancel flag and the deadline; a blocking read would hold both up.
  if (auto made = socket->set_non_blocking(); !made) {
    return std::unexpected(HttpError::line_cut(made.error().text()));
  }
  std::unique_ptr<vn_sys::Stream> stream;
  if (address.https) {
    const auto server_name = tls_server_name(address.host);
    if (!server_name) return std::unexpected(HttpError::invalid(address.host + " is not a name TLS can check"));
    // The caller's configuration goes first; the shared default is fetched only when there is
    // none.
    std::shared_ptr<const vn_sys::TlsConfig> config = options.tls_config;
    if (!config) {
      auto shared = default_tls_config();
      if (!shared) return std::unexpected(HttpError::invalid(shared.error()));
      config = *shared;
    }
    auto tls = vn_sys::start_tls(*config, std::move(*socket), *server_name, address.port);
    if (!tls) return std::unexpected(HttpError::invalid("TLS: " + tls.error()));
    stream = std::move(*tls);
  } else {
    stream = std::make_unique<vn_sys::Socket>(std::move(*socket));
  }
  // The Connection keeps a pointer to `cancel`, so the flag must outlive it or be replaced through
  // renew.
  return Connection(std::move(stream), deadline, options.stall_timeout, cancel);
}

}  // namespace vn_update
