// TLS clients over a connected socket (SChannel on Windows, OpenSSL on
// POSIX). The server's chain must lead to one of the trust anchors given to
// the configuration, be valid now and be issued for the server name; nothing
// older than TLS 1.2 is accepted; the system's certificate stores are never
// used.
//
//   auto config = TlsConfig::make(anchors);        // once per process
//   auto stream = start_tls(*config, std::move(socket), {"example.com", false});
//   stream->write(request);  // the handshake runs inside the first calls
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sys/socket.h"
#include "sys/stream.h"

namespace vn_sys {

// One trust anchor: a certificate in DER.
using DerCertificate = std::span<const std::uint8_t>;

// What the server's certificate must be issued for. The name is sent in the
// handshake (SNI) only when it is a DNS name.
struct TlsServerName {
  std::string text;     // a DNS name, or an IPv4 or IPv6 literal without brackets
  bool is_ip = false;
};

// The client settings shared by every TLS connection of the process; built
// once, then read by any thread.
class TlsConfig {
 public:
  // A failure says why, in the TLS layer's words (no "TLS: " in front).
  [[nodiscard]] static std::expected<std::shared_ptr<const TlsConfig>, std::string> make(
      std::span<const DerCertificate> anchors);

  virtual ~TlsConfig() = default;

 protected:
  TlsConfig() = default;
};

// A TLS stream over the socket, which must be non-blocking. Reads and writes
// give TlsFailure for bad data from the server (a certificate that fails the
// checks, an alert, a protocol below TLS 1.2, a bad record); Ended and
// CutShort mean what stream.h says (an empty record of data is no end).
class TlsStream : public Stream {
 public:
  // The negotiated protocol once the handshake is done ("TLSv1.2",
  // "TLSv1.3"), else empty.
  [[nodiscard]] virtual std::string protocol() const = 0;
};

// Starts the client side; a failure says why in the TLS layer's words.
[[nodiscard]] std::expected<std::unique_ptr<TlsStream>, std::string> start_tls(
    const TlsConfig& config, Socket socket, const TlsServerName& server_name);

}  // namespace vn_sys
