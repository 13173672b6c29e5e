/*
 * Sends a GET and follows redirects until an answer is no redirect, then hands that answer's head
 * and connection to the caller with the body still unread. exchange() runs the loop: it builds the
 * request for the current address, hop() sends it over a kept or a new connection, and
 * redirect_target() decides whether the next round may go where the answer points. Errors come
 * back as values, and a kept connection that died without a byte of answer is the one failure that
 * is tried again. The first address stays unchanged through the hops, because the same-server rule
 * compares with it.
 */
#include "update/http/exchange.h"

#include "update/debug_text.h"
#include "update/http/connect.h"
#include "update/log.h"
#include "update/own_version.h"

namespace vn_update {
namespace {

// Other 3xx statuses, such as 300 and 304, go to the caller as answers, just like a 404.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect answer leads, if the launcher may follow it there.
std::expected<WebAddress, HttpError> redirect_target(const Head& head, const WebAddress& current,
                                                     const WebAddress& first, int redirects,
                                                     const FetchOptions& options) {
  // The count is of moves already followed: with 0, 1 or 2 behind it a redirect may pass, and the
  // fourth redirect answer in a row fails here.
  if (redirects == k_most_redirects) {
    return std::unexpected(
        HttpError::invalid("moved more than " + std::to_string(k_most_redirects) + " times"));
  }
  const std::string* location = first_header(head.headers, "location");
  if (location == nullptr) return std::unexpected(HttpError::invalid("moved, but not said where"));
  // A relative location is resolved against the address that sent it, not the first one: "r3" sent
  // by /d/r2 leads to /d/r3.
  auto target = parse_address(join_address(current, *location));
  if (!target) return std::unexpected(HttpError::invalid(std::move(target.error())));
  if (current.https && !target->https) {
    return std::unexpected(HttpError::invalid("moved from https to plain http"));
  }
  // Scheme, host and port must all match the first address, so under this option even a move from
  // http to https on the same host is refused.
  if (options.same_server && (target->https != first.https || target->host != first.host ||
                              target->port != first.port)) {
    return std::unexpected(HttpError::invalid("moved to another server (" +
                                              std::string(scheme_text(*target)) + "://" +
                                              authority(*target) + ")"));
  }
  return std::move(*target);
}

// Sends the request and reads the answer's head.
std::expected<Head, HttpError> ask(Connection& connection, const std::string& request,
                                   const std::atomic<bool>& cancel) {
  const auto sent = connection.write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!sent) return std::unexpected(sent.error());
  return read_head(connection, cancel);
}

struct Answered {
  Connection connection;
  Head head;
};

// One hop: over the kept connection to this server when there is one that
// still works, else over a new one.
std::expected<Answered, HttpError> hop(const WebAddress& address, const std::string& request,
                                       const FetchOptions& options, Deadline deadline,
                                       const std::atomic<bool>& cancel, KeptConnection* kept) {
  if (kept != nullptr) {
    if (auto reused = kept->take(address)) {
      // The connection was opened for an earlier request; from here on this request's deadline and
      // cancel flag apply to it.
      reused->renew(deadline, cancel);
      auto head = ask(*reused, request, cancel);
      if (head) return Answered{std::move(*reused), std::move(*head)};
      // The server may close an idle connection just as the request leaves;
      // only an answer begun, a stall or Cancel is this request's own trouble.
      const auto kind = head.error().kind();
      if (reused->received_any() || kind == HttpError::Kind::Cancelled || kind == HttpError::Kind::Stalled) {
        return std::unexpected(std::move(head.error()));
      }
    }
  }
  // Reached with no kept connection for this address, or after one that failed before any answer.
  // A failure on the new connection is final, so a hop sends its request at most twice.
  auto connection = connect(address, options, deadline, cancel);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto head = ask(*connection, request, cancel);
  if (!head) return std::unexpected(std::move(head.error()));
  return Answered{std::move(*connection), std::move(*head)};
}

}  // namespace

std::string request_text(const WebAddress& address, std::span<const ExtraHeader> extra_headers,
                         bool keep_connection) {
  std::string request = "GET " + address.path + " HTTP/1.1\r\n";
  request += "Host: " + authority(address) + "\r\n";
  request += "User-Agent: Varnel/" + std::string(own_version()) + "\r\n";
  request += "Accept-Encoding: identity\r\n";
  // HTTP/1.1 connections stay open by default, so keeping one needs no header.
  if (!keep_connection) request += "Connection: close\r\n";
  for (const ExtraHeader& header : extra_headers) request += header.name + ": " + header.value + "\r\n";
  request += "\r\n";
  return request;
}

std::expected<Response, HttpError> exchange(const WebAddress& address,
                                            std::span<const ExtraHeader> extra_headers,
                                            const FetchOptions& options, Deadline deadline,
                                            const std::atomic<bool>& cancel, KeptConnection* kept) {
  WebAddress current = address;
  for (int redirects = 0;; ++redirects) {
    if (cancel.load()) return std::unexpected(HttpError::cancelled());
    // Host and path can change with each redirect, so the text is built anew for every hop.
    const std::string request = request_text(current, extra_headers, kept != nullptr);
    auto answered = hop(current, request, options, deadline, cancel, kept);
    if (!answered) return std::unexpected(std::move(answered.error()));
    Head& head = answered->head;
    if (!is_redirect(head.status)) {
      const bool keeps = kept != nullptr && keeps_connection(head);
      return Response{head.status, std::move(head.headers), std::move(current), std::move(answered->connection),
                      keeps};
    }
    // A redirect's body is never read, so its connection ends with this round instead of being
    // offered for keeping.
    auto target = redirect_target(head, current, address, redirects, options);
    if (!target) return std::unexpected(std::move(target.error()));
    log::info(std::string(address_for_log(address_text(current))) + " moved to " +
              std::string(address_for_log(address_text(*target))));
    current = std::move(*target);
  }
}

}  // namespace vn_update
