// One connection kept open between requests to the same server, so that a
// run of downloads pays the connect and the TLS handshake once rather than
// for every file. Each downloading thread owns its own.
#pragma once

#include <optional>

#include "update/http/address.h"
#include "update/http/connection.h"

namespace vn_update {

class KeptConnection {
 public:
  // The idle connection to `address`'s server (scheme, host and port), when
  // one is kept and the server has not closed it; it is no longer kept.
  [[nodiscard]] std::optional<Connection> take(const WebAddress& address);

  // Keeps `connection` to `address`'s server for the next request, in place
  // of any other. Only a connection whose last answer was read to its end
  // and whose server allows another request may be given.
  void keep(const WebAddress& address, Connection connection);

 private:
  std::optional<Connection> connection_;
  WebAddress server_;
};

}  // namespace vn_update
