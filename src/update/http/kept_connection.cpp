#include "update/http/kept_connection.h"

#include <utility>

namespace vn_update {
namespace {

bool same_server(const WebAddress& a, const WebAddress& b) {
  return a.https == b.https && a.host == b.host && a.port == b.port;
}

}  // namespace

std::optional<Connection> KeptConnection::take(const WebAddress& address) {
  std::optional<Connection> taken = std::exchange(connection_, std::nullopt);
  if (!taken || !same_server(server_, address)) return std::nullopt;
  // A server closes idle connections when it likes; one that is readable
  // while nothing was asked has closed (or sends what was never asked for).
  if (!taken->still_open()) return std::nullopt;
  return taken;
}

void KeptConnection::keep(const WebAddress& address, Connection connection) {
  connection_.reset();
  server_ = address;
  connection_.emplace(std::move(connection));
}

}  // namespace vn_update
