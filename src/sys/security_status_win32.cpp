/*
 * Turns numeric security results into text for people and logs. A status code is a single value,
 * so security_status_text looks for one equal entry in kStatusNames and falls back to the system's
 * message. A trust status is a set of flags, so trust_status_text walks kTrustBits and collects a
 * text for each flag that is set. Both show what the tables do not name in hexadecimal, so no code
 * is lost. The tables are constant and nothing else is shared.
 */
#include "sys/security_status_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string_view>

#include "sys/error.h"

namespace vn_sys {
namespace {

struct Named {
  std::uint32_t code;
  std::string_view name;
};

// The codes a TLS client meets: handshake and record failures, credential
// set-up, and the certificate policy's verdicts.
#define VN_NAMED(code) Named{static_cast<std::uint32_t>(code), #code}
// The macro's cast brings signed and unsigned system constants to one type, so they compare equal
// to the std::uint32_t passed in. The search takes the first match, so if two names share a value,
// the earlier entry is the one shown. A code left out still gets a text, from the system or as
// unknown.
constexpr Named kStatusNames[] = {
    VN_NAMED(SEC_E_INSUFFICIENT_MEMORY),    VN_NAMED(SEC_E_INVALID_HANDLE),
    VN_NAMED(SEC_E_UNSUPPORTED_FUNCTION),   VN_NAMED(SEC_E_TARGET_UNKNOWN),
    VN_NAMED(SEC_E_INTERNAL_ERROR),         VN_NAMED(SEC_E_SECPKG_NOT_FOUND),
    VN_NAMED(SEC_E_INVALID_TOKEN),          VN_NAMED(SEC_E_QOP_NOT_SUPPORTED),
    VN_NAMED(SEC_E_LOGON_DENIED),           VN_NAMED(SEC_E_UNKNOWN_CREDENTIALS),
    VN_NAMED(SEC_E_NO_CREDENTIALS),         VN_NAMED(SEC_E_MESSAGE_ALTERED),
    VN_NAMED(SEC_E_OUT_OF_SEQUENCE),        VN_NAMED(SEC_E_NO_AUTHENTICATING_AUTHORITY),
    VN_NAMED(SEC_E_CONTEXT_EXPIRED),        VN_NAMED(SEC_E_INCOMPLETE_MESSAGE),
    VN_NAMED(SEC_E_INCOMPLETE_CREDENTIALS), VN_NAMED(SEC_E_BUFFER_TOO_SMALL),
    VN_NAMED(SEC_E_WRONG_PRINCIPAL),        VN_NAMED(SEC_E_TIME_SKEW),
    VN_NAMED(SEC_E_UNTRUSTED_ROOT),         VN_NAMED(SEC_E_ILLEGAL_MESSAGE),
    VN_NAMED(SEC_E_CERT_UNKNOWN),           VN_NAMED(SEC_E_CERT_EXPIRED),
    VN_NAMED(SEC_E_ENCRYPT_FAILURE),        VN_NAMED(SEC_E_DECRYPT_FAILURE),
    VN_NAMED(SEC_E_ALGORITHM_MISMATCH),     VN_NAMED(SEC_E_CERT_WRONG_USAGE),
    VN_NAMED(SEC_E_DOWNGRADE_DETECTED),     VN_NAMED(SEC_E_INVALID_PARAMETER),
    VN_NAMED(SEC_E_MUTUAL_AUTH_FAILED),     VN_NAMED(SEC_E_APPLICATION_PROTOCOL_MISMATCH),
    VN_NAMED(SEC_E_WRONG_CREDENTIAL_HANDLE), VN_NAMED(SEC_E_CRYPTO_SYSTEM_INVALID),
    VN_NAMED(SEC_E_STRONG_CRYPTO_NOT_SUPPORTED), VN_NAMED(SEC_E_NOT_SUPPORTED),
    VN_NAMED(SEC_I_CONTINUE_NEEDED),        VN_NAMED(SEC_I_CONTEXT_EXPIRED),
    VN_NAMED(SEC_I_INCOMPLETE_CREDENTIALS), VN_NAMED(SEC_I_RENEGOTIATE),
    VN_NAMED(CERT_E_EXPIRED),               VN_NAMED(CERT_E_VALIDITYPERIODNESTING),
    VN_NAMED(CERT_E_ROLE),                  VN_NAMED(CERT_E_PATHLENCONST),
    VN_NAMED(CERT_E_CRITICAL),              VN_NAMED(CERT_E_PURPOSE),
    VN_NAMED(CERT_E_ISSUERCHAINING),        VN_NAMED(CERT_E_MALFORMED),
    VN_NAMED(CERT_E_UNTRUSTEDROOT),         VN_NAMED(CERT_E_CHAINING),
    VN_NAMED(CERT_E_REVOKED),               VN_NAMED(CERT_E_UNTRUSTEDTESTROOT),
    VN_NAMED(CERT_E_REVOCATION_FAILURE),    VN_NAMED(CERT_E_CN_NO_MATCH),
    VN_NAMED(CERT_E_WRONG_USAGE),           VN_NAMED(CERT_E_UNTRUSTEDCA),
    VN_NAMED(CERT_E_INVALID_POLICY),        VN_NAMED(CERT_E_INVALID_NAME),
    VN_NAMED(TRUST_E_CERT_SIGNATURE),       VN_NAMED(TRUST_E_BASIC_CONSTRAINTS),
    VN_NAMED(TRUST_E_EXPLICIT_DISTRUST),    VN_NAMED(TRUST_E_FAIL),
    VN_NAMED(CRYPT_E_REVOKED),              VN_NAMED(CRYPT_E_NO_REVOCATION_CHECK),
    VN_NAMED(CRYPT_E_NOT_FOUND),            VN_NAMED(CRYPT_E_ASN1_BADTAG),
    VN_NAMED(CRYPT_E_ASN1_EOD),             VN_NAMED(CRYPT_E_ASN1_CORRUPT),
    VN_NAMED(CRYPT_E_ASN1_LARGE),           VN_NAMED(E_INVALIDARG),
    VN_NAMED(E_OUTOFMEMORY),
};

// One flag with a phrase for people and the constant's name for looking it up.
struct TrustBit {
  std::uint32_t bit;
  std::string_view meaning;
  std::string_view name;
};

// #bit takes the argument as it is spelled, before macro expansion, so the text holds the
// constant's name and not its number.
#define VN_BIT(bit, meaning) TrustBit{bit, meaning, #bit}
// The order here is the order of the problems in the text. Each entry must be a single flag: the
// loop tests for any common bit and then clears the whole entry.
constexpr TrustBit kTrustBits[] = {
    VN_BIT(CERT_TRUST_IS_NOT_TIME_VALID, "expired or not yet valid"),
    VN_BIT(CERT_TRUST_IS_NOT_TIME_NESTED, "validity not nested in the issuer's"),
    VN_BIT(CERT_TRUST_IS_REVOKED, "revoked"),
    VN_BIT(CERT_TRUST_IS_NOT_SIGNATURE_VALID, "bad signature"),
    VN_BIT(CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not for server authentication"),
    VN_BIT(CERT_TRUST_IS_UNTRUSTED_ROOT, "root not trusted"),
    VN_BIT(CERT_TRUST_IS_CYCLIC, "cyclic chain"),
    VN_BIT(CERT_TRUST_INVALID_EXTENSION, "invalid extension"),
    VN_BIT(CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "policy constraints broken"),
    VN_BIT(CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "basic constraints broken"),
    VN_BIT(CERT_TRUST_INVALID_NAME_CONSTRAINTS, "invalid name constraints"),
    VN_BIT(CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, "unsupported name constraint"),
    VN_BIT(CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, "undefined name constraint"),
    VN_BIT(CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "name not permitted by a constraint"),
    VN_BIT(CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "name excluded by a constraint"),
    VN_BIT(CERT_TRUST_IS_PARTIAL_CHAIN, "no chain to a trusted root"),
    VN_BIT(CERT_TRUST_IS_EXPLICIT_DISTRUST, "explicitly distrusted"),
    VN_BIT(CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "unsupported critical extension"),
    VN_BIT(CERT_TRUST_HAS_WEAK_SIGNATURE, "weak signature"),
};

// Always "0x" and eight digits, so 10 characters and the terminating zero fit in the 16.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// CERT_E_EXPIRED, for example, is found in the table and gives "CERT_E_EXPIRED (0x800B0101)". The
// number follows in every case, also after the system's text.
std::string security_status_text(std::uint32_t status) {
  for (const Named& named : kStatusNames) {
    if (named.code == status) return std::string(named.name) + " (" + hex(status) + ")";
  }
  std::string message = SysError::from_code(status).message();
  // Matches the exact wording SysError uses when the system has no text. If that wording changes,
  // this comparison must change with it, or the replacement no longer happens.
  if (message == "Unknown error") message = "unknown status";
  return message + " (" + hex(status) + ")";
}

std::string trust_status_text(std::uint32_t error_bits) {
  std::string text;
  for (const TrustBit& bit : kTrustBits) {
    if ((error_bits & bit.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(bit.meaning) + " (" + std::string(bit.name) + ")";
    // Clearing each named flag leaves only the unnamed ones for the check after the loop.
    error_bits &= ~bit.bit;
  }
  // With 0x41, the loop names 0x01 and 0x40 remains, giving "expired or not yet valid
  // (CERT_TRUST_IS_NOT_TIME_VALID), 0x00000040". Several unnamed flags are shown together as one
  // number.
  if (error_bits != 0) {
    if (!text.empty()) text += ", ";
    text += hex(error_bits);
  }
  // Empty when no error bit was set, so a caller that prints it must allow for that.
  return text;
}

}  // namespace vn_sys
