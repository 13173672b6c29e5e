// Texts for the status codes of SSPI (SEC_E_*, SEC_I_*) and of certificate
// checks (CERT_E_*, TRUST_E_*, CERT_TRUST_*). The system's message table has
// no text for most of them (FormatMessageW fails under Wine), so the names
// are ours.
#pragma once

#include <cstdint>
#include <string>

namespace vn_sys {

// "SEC_E_UNTRUSTED_ROOT (0x80090325)"; a code without a name here is shown
// with the system's text for it, or "unknown status".
[[nodiscard]] std::string security_status_text(std::uint32_t status);

// The problems named by the error bits of a chain's trust status, e.g.
// "expired or not yet valid (CERT_TRUST_IS_NOT_TIME_VALID)", joined with
// ", "; unnamed bits as "0x...".
[[nodiscard]] std::string trust_status_text(std::uint32_t error_bits);

}  // namespace vn_sys
