// TLS clients over a connected socket (SChannel on Windows, OpenSSL on
// POSIX). The server's chain must lead to one of the trust anchors given to
// the configuration, be valid now and be issued for the server name; nothing
// older than TLS 1.2 is accepted; the system's certificate stores are never
// used.
//
// A connection to a server met before in this process (the same name and
// port) offers the session of the last connection there, which saves a round
// trip of the handshake when the server takes it up. A session is offered to
// nothing but the name and port it was made with, and a server that does not
// take it up goes through the full handshake and every check again.
//
//   auto config = TlsConfig::make(anchors);        // once per process
//   auto stream = start_tls(*config, std::move(socket), {"example.com", false}, 443);
//   stream->write(request);  // the handshake runs inside the first calls
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
  auto operator<=>(const TlsServerName&) const = default;
};

// The client settings shared by every TLS connection of the process, and
// the sessions kept for resuming; built once, then used by any thread, also
// by several at once.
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
  // Whether the handshake resumed the session of an earlier connection to
  // the same name and port. False until the handshake is done, and where the
  // system does not tell.
  [[nodiscard]] virtual bool resumed() const = 0;
};

// Added to the refusal of a chain that leads to no trust anchor: on
// players' PCs the usual cause is a program that inspects encrypted
// connections with an authority of its own.
inline constexpr std::string_view k_inspected_hint =
    "; a proxy or security program may be inspecting the connection";

// Starts the client side for the server at `server_name` and `port` (the
// port the socket is connected to: it keeps the sessions of two servers on
// one host apart); a failure says why in the TLS layer's words.
[[nodiscard]] std::expected<std::unique_ptr<TlsStream>, std::string> start_tls(
    const TlsConfig& config, Socket socket, const TlsServerName& server_name,
    std::uint16_t port);

}  // namespace vn_sys
