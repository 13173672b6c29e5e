// The certification authorities whose servers the launcher trusts: the
// public web-PKI roots for server authentication, compiled in. The system's
// certificate stores are never asked.
#pragma once

#include <span>

#include "sys/tls.h"

namespace vn_update {

// Every root, as a DER certificate.
[[nodiscard]] std::span<const vn_sys::DerCertificate> builtin_trust_anchors();

}  // namespace vn_update
