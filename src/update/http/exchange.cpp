#include "update/http/exchange.h"

#include "update/debug_text.h"
#include "update/http/connect.h"
#include "update/log.h"
#include "update/own_version.h"

namespace vn_update {
namespace {

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect answer leads, if the launcher may follow it there.
std::expected<WebAddress, HttpError> redirect_target(const Head& head, const WebAddress& current,
                                                     const WebAddress& first, int redirects,
                                                     const FetchOptions& options) {
  if (redirects == k_most_redirects) {
    return std::unexpected(
        HttpError::invalid("moved more than " + std::to_string(k_most_redirects) + " times"));
  }
  const std::string* location = first_header(head.headers, "location");
  if (location == nullptr) return std::unexpected(HttpError::invalid("moved, but not said where"));
  auto target = parse_address(join_address(current, *location));
  if (!target) return std::unexpected(HttpError::invalid(std::move(target.error())));
  if (current.https && !target->https) {
    return std::unexpected(HttpError::invalid("moved from https to plain http"));
  }
  if (options.same_server && (target->https != first.https || target->host != first.host ||
                              target->port != first.port)) {
    return std::unexpected(HttpError::invalid("moved to another server (" +
                                              std::string(scheme_text(*target)) + "://" +
                                              authority(*target) + ")"));
  }
  return std::move(*target);
}

}  // namespace

std::string request_text(const WebAddress& address, std::span<const ExtraHeader> extra_headers) {
  std::string request = "GET " + address.path + " HTTP/1.1\r\n";
  request += "Host: " + authority(address) + "\r\n";
  request += "User-Agent: Varnel/" + std::string(own_version()) + "\r\n";
  request += "Accept-Encoding: identity\r\n";
  request += "Connection: close\r\n";
  for (const ExtraHeader& header : extra_headers) request += header.name + ": " + header.value + "\r\n";
  request += "\r\n";
  return request;
}

std::expected<Response, HttpError> exchange(const WebAddress& address,
                                            std::span<const ExtraHeader> extra_headers,
                                            const FetchOptions& options, Deadline deadline,
                                            const std::atomic<bool>& cancel) {
  WebAddress current = address;
  for (int redirects = 0;; ++redirects) {
    if (cancel.load()) return std::unexpected(HttpError::cancelled());
    auto connection = connect(current, options, deadline, cancel);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const std::string request = request_text(current, extra_headers);
    const auto sent = connection->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
    if (!sent) return std::unexpected(sent.error());
    auto head = read_head(*connection, cancel);
    if (!head) return std::unexpected(std::move(head.error()));
    if (!is_redirect(head->status)) {
      return Response{head->status, std::move(head->headers), std::move(current), std::move(*connection)};
    }
    auto target = redirect_target(*head, current, address, redirects, options);
    if (!target) return std::unexpected(std::move(target.error()));
    log::info(std::string(address_for_log(address_text(current))) + " moved to " +
              std::string(address_for_log(address_text(*target))));
    current = std::move(*target);
  }
}

}  // namespace vn_update
