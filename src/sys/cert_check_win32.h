// Our own check of a TLS server's certificate with CryptoAPI: SChannel runs
// with manual validation, so nothing else checks it. The chain is built by a
// chain engine whose only roots are our trust anchors; the system's stores
// take no part.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sys/handle.h"
#include "sys/tls.h"

namespace vn_sys {

// Owners for CryptoAPI's pointer handles.
template <class T, auto Close>
struct CryptPointerTraits {
  using Value = T;
  static Value invalid() noexcept { return nullptr; }
  static bool is_valid(Value value) noexcept { return value != nullptr; }
  static void close(Value value) noexcept { Close(value); }
};
inline void close_cert_store(HCERTSTORE store) noexcept { CertCloseStore(store, 0); }
using UniqueCertStore = UniqueAny<CryptPointerTraits<HCERTSTORE, close_cert_store>>;
using UniqueChainEngine = UniqueAny<CryptPointerTraits<HCERTCHAINENGINE, CertFreeCertificateChainEngine>>;
using UniqueCertContext = UniqueAny<CryptPointerTraits<PCCERT_CONTEXT, CertFreeCertificateContext>>;
using UniqueChainContext = UniqueAny<CryptPointerTraits<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain>>;

// The trust anchors as CryptoAPI sees them. Read-only after `make`; any
// thread may check with it.
class AnchorChecker {
 public:
  // A failure names the anchor that CryptoAPI could not read.
  [[nodiscard]] static std::expected<AnchorChecker, std::string> make(
      std::span<const DerCertificate> anchors);

  // Nothing when the server's certificate (with the intermediates in its
  // store, as SChannel hands it over) leads to one of the anchors, is valid
  // now, may serve for server authentication and is issued for `name`
  // (`address` holds the bytes of an IP literal, else is empty); otherwise
  // why not.
  [[nodiscard]] std::expected<void, std::string> check(PCCERT_CONTEXT server_cert,
                                                       const TlsServerName& name,
                                                       std::span<const std::uint8_t> address) const;

 private:
  AnchorChecker() = default;
  [[nodiscard]] bool is_anchor(PCCERT_CONTEXT cert) const;

  std::vector<std::vector<std::uint8_t>> anchors_;
  UniqueCertStore store_;
  UniqueChainEngine engine_;  // after store_: it goes first
};

// Whether an encoded subjectAltName extension value lists `address` (4 or 16
// bytes) among its IP address entries. CryptoAPI's SSL policy does not match
// IP entries under Wine, so this is ours.
[[nodiscard]] bool alt_names_hold_ip(std::span<const std::uint8_t> encoded_extension,
                                     std::span<const std::uint8_t> address);

}  // namespace vn_sys
